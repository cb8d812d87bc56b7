// RTK corrections from a real caster: rtklib's str2str serves testglo.rtcm3
// as an NTRIP caster on loopback while fieldbook --headless runs a survey with
// the simulated locator and receiver. The receiver's port must get the
// recording's frames byte for byte, and the locator its replies as ever. Then
// the same through the test caster over TLS, as a VRS.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/NtripCaster.h"
#include "support/SurveyRun.h"

namespace {

using namespace std::chrono_literals;

const std::string kDefaultConfig = "PORT#GPS#PORTNUMBER#4\nPORT#GPS#ENABLED#TRUE\nPORT#BLUETOOTH#PORTNUMBER#5\n"
                                   "PORT#BLUETOOTH#ENABLED#TRUE\nSCREEN#RESOLUTION#QUARTER\nDEBUG#LEVEL#0x00000000\n";

int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

int ConnectTo(int port, std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return fd;
        ::close(fd);
        std::this_thread::sleep_for(50ms);
    }
    return -1;
}

} // namespace

TEST(RtkCorrections, Str2strStreamReachesTheReceiverWhileTheLocatorIsAnswered)
{
    if (::access("/usr/bin/str2str", X_OK) != 0)
        GTEST_SKIP() << "rtklib's str2str is not installed";
    SurveyRun run;
    const std::string recording = ReadWholeFile(std::string(FIELDBOOK_TEST_DATA) + "/rtcm/testglo.rtcm3");
    ASSERT_EQ(recording.size(), 57931u);
    // The recorder's 58 bytes of text are no RTCM: the receiver gets the frames.
    const std::string frames = recording.substr(58);

    const int input = FreePort();
    const int caster = FreePort();
    ChildProcess str2str;
    ASSERT_TRUE(str2str.Start({"/usr/bin/str2str", "-in", "tcpsvr://:" + std::to_string(input), "-out",
                               "ntripc://crew:s3cret@:" + std::to_string(caster) + "/TESTGLO"},
                              {}, run.File("str2str.out"), run.File("str2str.err")));
    ASSERT_TRUE(WriteWholeFile(run.Docs() + "KV4300TraceProofIni+.txt",
                               kDefaultConfig + "PORT#GPS#NTRIP#ntrip://crew:s3cret@127.0.0.1:" +
                                   std::to_string(caster) + "/TESTGLO\n"));

    // The receiver stands still 11 465 m from the station of testglo's 1005.
    ChildProcess sim;
    ASSERT_TRUE(run.StartSim(sim, {"--start", "35.8,138.3", "--speed", "0", "--count", "40", "--interval", "0.25",
                                   "--protocol", "2", "--gps-mode", "1", "--log", run.File("packets.txt"),
                                   "--record-gps-input", run.File("gps-input.bin")}));
    ChildProcess fieldbook;
    ASSERT_TRUE(run.StartFieldbook(fieldbook));
    ASSERT_TRUE(run.WaitForOutput("NTRIP: connected to 127.0.0.1, waiting for TESTGLO")) << run.Out();

    // The recording at about 10 kB/s, while the locator sends its packets.
    const int feed = ConnectTo(input, 10s);
    ASSERT_GE(feed, 0);
    for (size_t at = 0; at < recording.size(); at += 500) {
        const std::string piece = recording.substr(at, 500);
        ASSERT_EQ(::send(feed, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
        std::this_thread::sleep_for(50ms);
    }
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (ReadWholeFile(run.File("gps-input.bin")).size() < frames.size() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(100ms);
    ::close(feed);

    const SurveyRun::END end = run.Finish(sim, fieldbook, 60s);
    StopProcess(str2str);
    EXPECT_EQ(end.simStatus, 0) << run.Err("sim");
    EXPECT_EQ(end.fieldbookStatus, 0);
    EXPECT_EQ(end.logged, end.expected);
    const std::string got = ReadWholeFile(run.File("gps-input.bin"));
    EXPECT_EQ(got.size(), frames.size());
    EXPECT_TRUE(got == frames) << "the receiver's bytes differ from the recording's frames";
    const std::string out = run.Out();
    EXPECT_EQ(CountOf(out, "NTRIP: streaming TESTGLO, RTCM 3, base 11.5 km\n"), 1) << out;
    EXPECT_EQ(CountOf(out, "NTRIP: TESTGLO 429 frames (1004: 186, 1005: 19, 1012: 186, 1019: 19, 1020: 19), "
                           "0 bad CRC, 0 dropped\n"),
              1)
        << out;
}

// A network's caster as crews meet it now: TLS on its own port, checked
// against the crew's CA, and a virtual reference station that sends nothing
// until it has the receiver's position. The configuration file holding the
// password readable by others is made the owner's alone at start.
TEST(RtkCorrections, TlsCasterAndAVrsThatWaitsForGga)
{
    SurveyRun run;
    ASSERT_TRUE(NtripCaster::MakeCertificates(run.File(""))) << ReadWholeFile(run.File("openssl.log"));
    const std::string frames = ReadWholeFile(std::string(FIELDBOOK_TEST_DATA) + "/rtcm/testglo.rtcm3").substr(58);
    NtripCaster caster(
        [&](int, const std::string& request) {
            if (request.rfind("GET / ", 0) == 0)
                return NtripCaster::REPLY{"HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\n\r\n",
                                          "STR;VRS;Network;RTCM 3;1004(1);2;GPS;EX;JPN;35.8;138.3;1;1;x;none;B;N;9600;\r\n"
                                          "ENDSOURCETABLE\r\n",
                                          0, false, 0ms, false};
            NtripCaster::REPLY stream{"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n",
                                      frames, 500, true, 50ms, true};
            stream.afterGga = true;
            return stream;
        },
        {run.File("caster.crt"), run.File("caster.key")});
    ASSERT_NE(caster.Port(), 0);
    const std::string config = run.Docs() + "KV4300TraceProofIni+.txt";
    ASSERT_TRUE(WriteWholeFile(config, kDefaultConfig + "PORT#GPS#NTRIP#ntrips://crew:s3cret@127.0.0.1:" +
                                           std::to_string(caster.Port()) + "/VRS\nGPS#NTRIP#CA#" +
                                           run.File("ca.crt") + "\n"));
    ASSERT_EQ(::chmod(config.c_str(), 0644), 0);

    ChildProcess sim;
    ASSERT_TRUE(run.StartSim(sim, {"--start", "35.8,138.3", "--speed", "0", "--count", "40", "--interval", "0.25",
                                   "--protocol", "2", "--gps-mode", "1", "--log", run.File("packets.txt"),
                                   "--record-gps-input", run.File("gps-input.bin")}));
    ChildProcess fieldbook;
    ASSERT_TRUE(run.StartFieldbook(fieldbook));
    const auto until = std::chrono::steady_clock::now() + 45s;
    while (ReadWholeFile(run.File("gps-input.bin")).size() < frames.size() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(100ms);

    const SurveyRun::END end = run.Finish(sim, fieldbook, 60s);
    EXPECT_EQ(end.fieldbookStatus, 0);
    EXPECT_EQ(end.logged, end.expected);
    EXPECT_TRUE(ReadWholeFile(run.File("gps-input.bin")) == frames) << "the receiver's bytes differ from the stream's";
    EXPECT_NE(caster.Upstream().find("GGA,"), std::string::npos);
    const std::string out = run.Out();
    EXPECT_EQ(CountOf(out, "NTRIP: streaming VRS, RTCM 3, base "), 1) << out;
    EXPECT_EQ(CountOf(run.Err(), "holds the caster password and others could read it (mode 644); it is now 600"), 1)
        << run.Err();
    struct stat st {};
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(CountOf(out + run.Err(), "s3cret"), 0);
}
