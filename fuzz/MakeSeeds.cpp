// Writes the seed corpus of the fuzz targets: fuzz_make_seeds fuzz/corpus
// Packets are laid out and framed by the test helpers (LocatorPackets.h), which
// share no code with the link; the survey log seed is one the log itself wrote.
// The seeds are kept in the repository; run this only to make them again.
#include <cctype>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "support/LocatorPackets.h"
#include "support/NmeaStream.h"
#include "surveylog/SamplePoints.h"
#include "surveylog/SurveyLog.h"

namespace {

std::string g_root;

void Put(const std::string& target, const std::string& name, const std::string& bytes)
{
    const std::string folder = g_root + "/" + target;
    ::mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    } else {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
    }
}

// A measurement as a locator sends it: values a survey gives, the EEPROM
// checksum sealed, and for the own-GPS kinds a fix south-west of the equator.
std::string Measurement(uint8_t command, uint32_t protocol, int32_t gpsMode, uint32_t index, size_t size = 152)
{
    AdditionalFields f;
    f.protocolId = protocol;
    f.compass = 271;
    f.arrows = 5;
    f.antennaMode = 1;
    f.battery = 6;
    f.volume = 2;
    LocatorPacket p(size);
    p.U8(4, command).U32(8, index).I32(12, 1).F32(16, 8440.0f).U32(20, 0xBEEF0000u + index);
    p.U32(24, AdditionalData(f)).F32(28, 1.25f).F32(32, 62.0f).F32(36, 0.5f).F32(40, 12.0f);
    p.F32(44, 0.8f).F32(48, 40.0f);
    if (size >= 152) {
        p.I32(52, gpsMode).I32(56, 3).F32(60, 1.5f).F32(64, 42.25f).F32(68, 0.5f);
        p.U32(72, (5u << 24) | (3u << 16) | 2024u).U32(76, 14u | (7u << 8) | (9u << 16)).I32(80, 1);
        p.U32(84, (5u << 24) | (3u << 16) | 2024u).F32(88, 140709.0f).F32(92, 0.9f).F32(96, 545.4f);
        p.F32(100, 46.9f).I32(112, 1).I32(116, 1).I32(120, 8).I32(124, 1);
        p.F64(128, -33.865143).F64(136, -151.209900).I32(144, 1);
        p.SealChecksum();
    }
    return p.Bytes();
}

const std::string kGga = NmeaSentence("GPGGA,140709.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
const std::string kGgaNoFix = NmeaSentence("GPGGA,140710.00,,,,,0,00,99.9,,M,,M,,");
const std::string kZda = NmeaSentence("GPZDA,140709.00,05,03,2024,00,00");

void FrameSeeds()
{
    struct KIND {
        const char* name;
        uint8_t command;
        uint32_t protocol;
        int32_t gpsMode;
        size_t size;
    } kinds[] = {
        {"c1p0", 1, 0, -1, 52},   {"c1p1", 1, 1, -1, 52},  {"c1p2g0", 1, 2, 0, 152}, {"c1p2g1", 1, 2, 1, 152},
        {"c1p2g2", 1, 2, 2, 152}, {"c1p3g1", 1, 3, 1, 152}, {"c2p2g1", 2, 2, 1, 152}, {"c2p3g0", 2, 3, 0, 152},
        {"c2p1", 2, 1, -1, 52},   {"c1p3g5-nak", 1, 3, 5, 152}, {"c3-refused", 3, 1, -1, 52},
        {"c1p5-silent", 1, 5, -1, 52}, {"c2p6-unanswered", 2, 6, -1, 52},
    };
    uint32_t index = 1;
    std::string all;
    for (const KIND& k : kinds) {
        const std::string frame = FrameBytes(Measurement(k.command, k.protocol, k.gpsMode, index++, k.size));
        Put("frames", k.name, frame);
        all += frame;
    }
    // The handheld's receiver first (bytes before the first flag), then a
    // measurement whose long ACK carries that fix back.
    Put("frames", "handheld-fix-long-ack", kGga + kZda + FrameBytes(Measurement(1, 2, 1, 20)));
    Put("frames", "handheld-no-fix", kGgaNoFix + FrameBytes(Measurement(1, 3, 1, 21)));
    // Five bytes, no additional data: the oldest locators.
    Put("frames", "five-bytes", FrameBytes(std::string("\xFF\x03\x00\x21\x01", 5)));
    // Values that need escaping: 0x7E and 0x7D inside the index and the log id.
    Put("frames", "escapes", FrameBytes(Measurement(1, 2, 1, 0x7D7E7D7Eu)));
    std::string badFcs = FrameBytes(Measurement(1, 2, 1, 22));
    badFcs[badFcs.size() - 2] ^= 0x01;
    Put("frames", "bad-fcs", badFcs);
    Put("frames", "empty-and-shared-flags",
        std::string("\x7E\x7E", 2) + FrameBytes(Measurement(1, 1, -1, 23, 52)) +
            FrameBytes(Measurement(1, 1, -1, 24, 52)).substr(1));
    Put("frames", "noise-then-frame", std::string(300, '\x55') + FrameBytes(Measurement(1, 0, -1, 25, 52)));
    Put("frames", "every-kind", all);
}

void NmeaSeeds()
{
    Put("nmea", "gga-zda", kGga + kZda);
    Put("nmea", "fix-lost-and-back", kGga + kGgaNoFix + kGga);
    Put("nmea", "south-west",
        NmeaSentence("GPGGA,235959.99,3351.9086,S,15112.5940,W,2,12,0.6,-12.5,M,-30.1,M,1.2,0031"));
    Put("nmea", "receiver-second",
        NmeaSentence("GPRMC,140709.00,A,4807.038,N,01131.000,E,0.3,45.0,050324,,,A") +
            NmeaSentence("GPGSA,A,3,02,05,12,15,24,25,29,,,,,,1.6,0.9,1.3") +
            NmeaSentence("GPGSV,3,1,11,02,67,102,45,05,33,301,41,12,10,041,33,15,22,187,38") + kGga + kZda);
    Put("nmea", "other-talker", NmeaSentence("GNGGA,140709.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
                                    NmeaSentence("GLGSV,1,1,02,70,40,120,33,71,20,250,28"));
    Put("nmea", "no-checksum", "$GPGGA,140709.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n"
                               "$GPZDA,140709.00,05,03,2024,00,00*\r\n");
    std::string lower = kZda;
    for (size_t at = lower.find('*') + 1; at < lower.size(); ++at)
        lower[at] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[at])));
    Put("nmea", "lower-case-checksum", lower);
    Put("nmea", "opened-mid-sentence", kGga.substr(30) + kGga + kZda.substr(0, 12));
    Put("nmea", "damaged", kGga.substr(0, 40) + kZda + "$GPGGA,**12\r\n" + std::string(140, 'A') + "\r\n" + kGga);
}

void ConfigSeeds()
{
    const std::string defaults = "PORT#GPS#PORTNUMBER#4\nPORT#GPS#ENABLED#TRUE\nPORT#BLUETOOTH#PORTNUMBER#5\n"
                                 "PORT#BLUETOOTH#ENABLED#TRUE\nSCREEN#RESOLUTION#QUARTER\nDEBUG#LEVEL#0x00000000\n";
    Put("config", "defaults", defaults);
    Put("config", "decimal-debug-one-line", "port#gps#portnumber#7#SCREEN#RESOLUTION#FULL#DEBUG#LEVEL#260\n");
    Put("config", "illegal-token", "PORT#GPS#PORTNUMBER#3\nPORTS#BLUETOOTH#PORTNUMBER#9\n");
    Put("config", "runs-and-crlf", "##PORT##GPS##PORTNUMBER##6\r\nPORT#BLUETOOTH#ENABLED#True\r\nDEBUG#LEVEL#0x175");
    Put("config", "long-line", "PORT#GPS#PORTNUMBER#" + std::string(120, '1') + "\nPORT#GPS");
}

void SurveyLogSeeds()
{
    // North-east with every column set, south-west, and a point without a fix.
    CSurveyLog* log = CSurveyLog::GetInstance();
    log->Add(NorthEastPoint());
    SURVEY_POINT southWest = NorthEastPoint();
    southWest.LocateData.u32EepromFileIndex = 18;
    southWest.GpsFix.dfLatAng = -33.865143;
    southWest.GpsFix.nLatDir = DIR_SOUTH;
    southWest.GpsFix.dfLongAng = -151.2099;
    southWest.GpsFix.nLongDir = DIR_WEST;
    log->Add(southWest);
    log->Add(NoFix());
    const std::string path = g_root + "/surveylog/written-log";
    ::mkdir((g_root + "/surveylog").c_str(), 0755);
    log->WriteFile(path);
    CSurveyLog::DestroyInstance();

    const std::string headings = std::string(kLogHeaderLine) + kLogUnitsLine;
    const std::string line = "20,POWER 50,12.5,1.25,0.50,12.00,62.00,80.00,40.00,50.000000,1,0,0,0,0,0,5,2,0,"
                             "-1,0,0.000000,0.000000,0.000000,0/0/0,0:0:0,0,5/3/2024,140709.00,0.000000,0,0.000000,"
                             "0,0,0,0.000000,0.000000,0,0.000000,0,0,0,0\n";
    Put("surveylog", "one-line-no-fix", line);
    const std::string crlf = line.substr(0, line.size() - 1) + "\r\n";
    Put("surveylog", "crlf-and-empty-field", headings + crlf + "21,,0.0" + crlf.substr(crlf.find(",12.5") + 5));
    Put("surveylog", "short-lines", headings + "1,2,3\n\n" + line);
}

} // namespace

// Real frames: the start of testglo.rtcm3 (its recorder's text, then a 1005
// and observations), and the same with damage.
std::string Recording(size_t bytes)
{
    std::string text;
    if (std::FILE* f = std::fopen(FIELDBOOK_TEST_DATA "/rtcm/testglo.rtcm3", "rb")) {
        text.resize(bytes);
        text.resize(std::fread(text.data(), 1, bytes, f));
        std::fclose(f);
    }
    return text;
}

void RtcmSeeds()
{
    const std::string start = Recording(1200);
    Put("rtcm", "text-then-frames", start);
    Put("rtcm", "frames-only", start.substr(58));
    std::string damaged = start.substr(58);
    damaged[10] = static_cast<char>(damaged[10] ^ 0x10);
    Put("rtcm", "bit-flipped", damaged);
    Put("rtcm", "cut-short", start.substr(58, 30) + start.substr(58));
}

void NtripSeeds()
{
    const std::string frames = Recording(400).substr(58);
    Put("ntrip", "icy-stream", "ICY 200 OK\r\n" + frames);
    Put("ntrip", "chunked-stream", "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "10\r\n" + frames.substr(0, 16) + "\r\n8;x=y\r\n" + frames.substr(16, 8) +
                                       "\r\n0\r\n\r\n");
    Put("ntrip", "sourcetable",
        "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n"
        "STR;MOUNT1;Town;RTCM 3.2;1004(1),1005(10);2;GPS;NET;DEU;50.11;8.68;1;1;sNTRIP;none;B;N;9600;\r\n"
        "STR;SHORT;\r\nENDSOURCETABLE\r\n");
    Put("ntrip", "unauthorized", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/MOUNT1\"\r\n\r\n");
    Put("ntrip", "address", "ntrip://crew%231:pa%3As@caster.example:2102/MOUNT1");
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS_FOLDER\n");
        return 2;
    }
    g_root = argv[1];
    ::mkdir(g_root.c_str(), 0755);
    FrameSeeds();
    NmeaSeeds();
    ConfigSeeds();
    SurveyLogSeeds();
    RtcmSeeds();
    NtripSeeds();
    return 0;
}
