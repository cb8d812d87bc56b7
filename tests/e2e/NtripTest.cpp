// RTK corrections from a real caster: rtklib's str2str serves testglo.rtcm3
// as an NTRIP caster on loopback while fieldbook --headless runs a survey with
// the simulated locator and receiver. The receiver's port must get the
// recording's frames byte for byte, and the locator its replies as ever.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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
