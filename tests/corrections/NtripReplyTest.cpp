// Caster replies, stream addresses and sourcetables, written out by hand from
// the NTRIP 1.0 and 2.0 formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corrections/NtripReply.h"

namespace {

struct Body : INtripBodySink {
    std::string bytes;
    void OnBody(const uint8_t* data, size_t size) override { bytes.append(reinterpret_cast<const char*>(data), size); }
};

} // namespace

TEST(NtripReply, HeadAndBody)
{
    struct Row {
        const char* name;
        std::string reply;
        NtripReplyKind kind;
        bool good;
        std::string body;
        bool ended = false;
    } rows[] = {
        // A 1.0 stream starts right after its status line; what follows goes to the framer.
        {"1.0 stream", "ICY 200 OK\r\n\xD3\x00\x13", NtripReplyKind::Stream, true, "\xD3\x00\x13"},
        {"1.0 stream with headers", "ICY 200 OK\nServer: x\r\n\r\nabc", NtripReplyKind::Stream, true,
         "Server: x\r\n\r\nabc"},
        {"1.0 stream chunked header ignored", "ICY 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n", NtripReplyKind::Stream,
         true, "Transfer-Encoding: chunked\r\n\r\n3\r\n"},
        {"2.0 stream chunked",
         "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\ntransfer-encoding: Chunked\r\n\r\n"
         "3\r\nabc\r\n1A;ext=1\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-Trailer: 1\r\n\r\nafter",
         NtripReplyKind::Stream, true, "abcabcdefghijklmnopqrstuvwxyz", true},
        {"2.0 stream plain", "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n\r\n\x01\x02", NtripReplyKind::Stream, true,
         "\x01\x02"},
        {"1.0 sourcetable", "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\nSTR;A;\r\nENDSOURCETABLE\r\n",
         NtripReplyKind::Sourcetable, true, "STR;A;\r\nENDSOURCETABLE\r\n"},
        {"2.0 sourcetable", "HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\n\r\nSTR;B;\r\n",
         NtripReplyKind::Sourcetable, true, "STR;B;\r\n"},
        {"401", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/M\"\r\n\r\n",
         NtripReplyKind::Unauthorized, true, ""},
        {"1.0 401", "HTTP/1.0 401 Unauthorized\r\n\r\n", NtripReplyKind::Unauthorized, true, ""},
        {"404", "HTTP/1.1 404 Not Found\r\n\r\n", NtripReplyKind::NotFound, true, ""},
        {"302", "HTTP/1.1 302 Found\r\nLocation: https://u:p@new.example:443/M\r\n\r\n", NtripReplyKind::Moved, true,
         ""},
        {"301", "HTTP/1.1 301 Moved Permanently\r\n\r\n", NtripReplyKind::Moved, true, ""},
        {"503", "HTTP/1.1 503 Service Unavailable\r\n\r\n", NtripReplyKind::Refused, true, ""},
        {"not a reply", "SSH-2.0-OpenSSH\r\n", NtripReplyKind::Refused, false, ""},
        {"status code not digits", "HTTP/1.1 2x0 OK\r\n", NtripReplyKind::Refused, false, ""},
        {"head line too long", "HTTP/1.1 200 OK\r\nX: " + std::string(600, 'a'), NtripReplyKind::Refused, false, ""},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", NtripReplyKind::Stream,
         false, ""},
        {"chunk size huge", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n",
         NtripReplyKind::Stream, false, ""},
        {"chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n",
         NtripReplyKind::Stream, false, "ab"},
        {"head cut short", "HTTP/1.1 200 OK\r\nContent-Type: gn", NtripReplyKind::Pending, true, ""},
    };
    for (const Row& row : rows) {
        for (size_t piece : {size_t{1}, row.reply.size()}) {
            CNtripReply reply;
            Body body;
            bool good = true;
            for (size_t at = 0; at < row.reply.size() && good; at += piece) {
                const std::string part = row.reply.substr(at, piece);
                good = reply.Feed(reinterpret_cast<const uint8_t*>(part.data()), part.size(), body);
            }
            EXPECT_EQ(reply.Kind(), row.kind) << row.name;
            EXPECT_EQ(good, row.good) << row.name << " in pieces of " << piece;
            EXPECT_EQ(body.bytes, row.body) << row.name << " in pieces of " << piece;
            EXPECT_EQ(reply.Ended(), row.ended) << row.name;
            EXPECT_EQ(reply.MovedTo(), row.reply.find("Location") != std::string::npos ? "new.example:443" : "")
                << row.name;
        }
    }
}

TEST(NtripReply, TooManyHeadersBreakTheReply)
{
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 65; ++i)
        head += "X: y\r\n";
    CNtripReply reply;
    Body body;
    EXPECT_FALSE(reply.Feed(reinterpret_cast<const uint8_t*>(head.data()), head.size(), body));
    EXPECT_EQ(reply.Kind(), NtripReplyKind::Refused);
}

TEST(NtripReply, Urls)
{
    struct Row {
        const char* text;
        bool ok;
        NTRIP_URL want;
        const char* again; // FormatNtripUrl
    } rows[] = {
        {"ntrip://crew:secret@caster.example.org:2102/MOUNT1", true,
         {"crew", "secret", "caster.example.org", 2102, "MOUNT1"}, "ntrip://crew:secret@caster.example.org:2102/MOUNT1"},
        {"NTRIP://caster.example.org/", true, {"", "", "caster.example.org", 2101, ""}, "ntrip://caster.example.org/"},
        {"ntrip://caster", true, {"", "", "caster", 2101, ""}, "ntrip://caster/"},
        {"ntrip://a%40b:p%23w%3A%2f@h/M", true, {"a@b", "p#w:/", "h", 2101, "M"}, "ntrip://a%40b:p%23w%3A%2F@h/M"},
        {"ntrip://u:p:q@h/M", true, {"u", "p:q", "h", 2101, "M"}, "ntrip://u:p%3Aq@h/M"},
        {"ntrip://u@h/M", true, {"u", "", "h", 2101, "M"}, "ntrip://u@h/M"},
        {"http://h/M", false, {}, ""},
        {"ntrip://h:0/M", false, {}, ""},
        {"ntrip://h:65536/M", false, {}, ""},
        {"ntrip://h:/M", false, {}, ""},
        {"ntrip://u:%4@h/M", false, {}, ""},
        {"ntrip://u:%zz@h/M", false, {}, ""},
        {"ntrip:///M", false, {}, ""},
        {"ntrip://h/M N", false, {}, ""},
        {"ntrip://h/M\r\nX: 1", false, {}, ""},
        {"ntrip://h/../M", false, {}, ""},
        // TLS: port 443 unless given.
        {"ntrips://crew:pw@caster.example/M", true, {"crew", "pw", "caster.example", 443, "M", true},
         "ntrips://crew:pw@caster.example/M"},
        {"NTRIPS://caster.example:2102/M", true, {"", "", "caster.example", 2102, "M", true},
         "ntrips://caster.example:2102/M"},
        // IPv6 literals, as the gpsd setting takes them.
        {"ntrip://crew:s3cretPW@[::1]:24106/MNT", true, {"crew", "s3cretPW", "::1", 24106, "MNT"},
         "ntrip://crew:s3cretPW@[::1]:24106/MNT"},
        {"ntrip://[fe80::1]/M", true, {"", "", "fe80::1", 2101, "M"}, "ntrip://[fe80::1]/M"},
        {"ntrip://[::1/M", false, {}, ""},
        {"ntrip://[::g]/M", false, {}, ""},
        {"ntrip://[::1]x/M", false, {}, ""},
        // A raw '@' in a password is taken as typed: the host follows the last one.
        {"ntrip://u:p@ss@h/M", true, {"u", "p@ss", "h", 2101, "M"}, "ntrip://u:p%40ss@h/M"},
    };
    for (const Row& row : rows) {
        NTRIP_URL url;
        ASSERT_EQ(ParseNtripUrl(row.text, url), row.ok) << row.text;
        if (!row.ok)
            continue;
        EXPECT_EQ(url.user, row.want.user) << row.text;
        EXPECT_EQ(url.password, row.want.password) << row.text;
        EXPECT_EQ(url.host, row.want.host) << row.text;
        EXPECT_EQ(url.nPort, row.want.nPort) << row.text;
        EXPECT_EQ(url.mountpoint, row.want.mountpoint) << row.text;
        EXPECT_EQ(FormatNtripUrl(url), row.again) << row.text;
    }
}

TEST(NtripReply, UrlsUpTo255CharactersAndPasswordsMasked)
{
    const std::string head = "ntrip://crew:s3cretPW@caster.example/";
    NTRIP_URL url;
    EXPECT_TRUE(ParseNtripUrl(head + std::string(255 - head.size(), 'M'), url));
    EXPECT_EQ(url.mountpoint.size(), 255 - head.size());
    EXPECT_FALSE(ParseNtripUrl(head + std::string(256 - head.size(), 'M'), url));
    // Short as typed, too long once its raw ':'s are written escaped.
    EXPECT_FALSE(ParseNtripUrl("ntrip://u:" + std::string(90, ':') + "@h/M", url));

    const struct {
        const char* text;
        const char* masked;
    } rows[] = {
        {"ntrip://crew:s3cretPW@[::1]:24106/MNT", "ntrip://crew:****@[::1]:24106/MNT"},
        {"ntrips://crew:pa/ss@h/M", "ntrips://crew:****@h/M"},
        {"ntrip://crew:pa#ss%@h/M\n", "ntrip://crew:****@h/M\n"},
        {"ntrip://crew@h/M", "ntrip://crew@h/M"},
        {"ntrip://h:2101/M", "ntrip://h:2101/M"},
        {"crew:secret@h", "crew:****@h"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(MaskNtripUrl(row.text), row.masked) << row.text;
}

TEST(NtripReply, Request)
{
    NTRIP_URL url{"Aladdin", "open sesame", "caster.example", 2101, "MOUNT1"};
    EXPECT_EQ(NtripRequest(url, "1.2.3"),
              "GET /MOUNT1 HTTP/1.1\r\nHost: caster.example:2101\r\nNtrip-Version: Ntrip/2.0\r\n"
              "User-Agent: NTRIP fieldbook/1.2.3\r\nAccept: */*\r\nConnection: close\r\n"
              "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
    url.user.clear();
    url.mountpoint.clear();
    EXPECT_EQ(NtripRequest(url, "1"), "GET / HTTP/1.1\r\nHost: caster.example:2101\r\nNtrip-Version: Ntrip/2.0\r\n"
                                      "User-Agent: NTRIP fieldbook/1\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    url = NTRIP_URL{"", "", "::1", 443, "M", true};
    EXPECT_EQ(NtripRequest(url, "1").substr(0, 35), "GET /M HTTP/1.1\r\nHost: [::1]\r\nNtrip");
    EXPECT_EQ(Base64("a"), "YQ==");
    EXPECT_EQ(Base64("ab"), "YWI=");
}

TEST(NtripReply, SourcetableNearestFirst)
{
    const std::string table =
        "CAS;caster.example;2101;Example;Op;0;DEU;50.0;8.0\r\n"
        "NET;EX;Op;B;N;;;;\r\n"
        "STR;FAR;Lisbon;RTCM 3.2;1004(1),1005(10);2;GPS;EX;PRT;38.72;-9.14;0;0;sNTRIP;none;B;N;9600;\r\n"
        "STR;NEAR;Frankfurt;RTCM 3.2;1077(1);2;GPS+GLO;EX;DEU;50.11;8.68;1;1;sNTRIP;none;B;N;9600;\r\n"
        "STR;VRS;Network;RTCM 3.1;1004(1);2;GPS;EX;DEU;51.00;9.00;1;1;sNTRIP;none;B;N;9600;\r\n"
        "STR;SHORT;\r\n"
        "STR;BAD POS;x;RTCM 3;;2;GPS;EX;DEU;north;east;0;0;;;;;;\r\n"
        "ENDSOURCETABLE\r\n";
    std::vector<NTRIP_STREAM> streams = ParseSourcetable(table);
    std::vector<std::string> names;
    for (const NTRIP_STREAM& s : streams)
        names.push_back(s.mountpoint + (s.bNmea ? "+gga" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"FAR", "NEAR+gga", "VRS+gga", "SHORT"}));
    EXPECT_DOUBLE_EQ(streams[0].dfLongitude, -9.14);
    SortByDistance(streams, 50.2, 8.6); // near Frankfurt
    names.clear();
    for (const NTRIP_STREAM& s : streams)
        names.push_back(s.mountpoint);
    EXPECT_EQ(names, (std::vector<std::string>{"NEAR", "VRS", "FAR", "SHORT"}));

    // Read as it arrives, a byte at a time: the same streams, the one wanted found.
    CSourcetableReader reader("VRS");
    for (char c : table)
        reader.Feed(reinterpret_cast<const uint8_t*>(&c), 1);
    EXPECT_TRUE(reader.Ended());
    ASSERT_EQ(reader.Streams().size(), 4u);
    ASSERT_NE(reader.Wanted(), nullptr);
    EXPECT_TRUE(reader.Wanted()->bNmea);
    EXPECT_EQ(reader.Wanted()->format, "RTCM 3.1");
}

TEST(NtripReply, RawFormats)
{
    for (const char* raw : {"RTCM 2.3", "RTCM 2", "rtcm2.1", "CMR", "CMR+", " CMRx"})
        EXPECT_TRUE(IsRawFormat(raw)) << raw;
    for (const char* framed : {"RTCM 3.2", "RTCM 3", "", "RTCM", "BINEX"})
        EXPECT_FALSE(IsRawFormat(framed)) << framed;
}
