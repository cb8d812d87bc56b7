// What an NTRIP caster says, read as hostile input: the address of a stream,
// the reply head (status line and headers), the body (plain, or HTTP/1.1
// chunked as NTRIP 2.0 sends it) and the sourcetable.
//
// Replies a caster gives (NTRIP 1.0 and 2.0):
//   ICY 200 OK\r\n ... \r\n                          a stream, bytes follow as they are
//   SOURCETABLE 200 OK\r\n headers \r\n STR;... ENDSOURCETABLE
//   HTTP/1.1 200 OK\r\n Content-Type: gnss/data\r\n Transfer-Encoding: chunked\r\n\r\n
//   HTTP/1.1 200 OK\r\n Content-Type: gnss/sourcetable\r\n ...
//   HTTP/1.x 401 Unauthorized\r\n ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int32_t kDefaultNtripPort = 2101;
inline constexpr int32_t kDefaultNtripTlsPort = 443;
// Longer URLs are refused whole, never cut: a cut one names another mountpoint.
inline constexpr size_t kMaxNtripUrl = 255;

// ntrip://user:password@host[:port]/MOUNTPOINT, or ntrips:// for NTRIP 2 over
// TLS (port 443 unless given); user and password may hold %xx escapes (a '#',
// '@', ':' or '/' in a password), the user part and the mountpoint may be left
// out; host is a name, an IPv4 address or an IPv6 address in brackets.
struct NTRIP_URL {
    std::string user;     // unescaped
    std::string password; // unescaped
    std::string host;     // an IPv6 address without its brackets
    int32_t nPort = kDefaultNtripPort;
    std::string mountpoint; // "" asks for the sourcetable
    bool bTls = false;
};
bool ParseNtripUrl(std::string_view text, NTRIP_URL& url);
// The URL again, user and password escaped where they need it.
std::string FormatNtripUrl(const NTRIP_URL& url);
// Any text that may hold a caster URL, parsable or not, with the password
// replaced by "****": what every message quotes.
std::string MaskNtripUrl(std::string_view text);
// host:port as a message names it ("[::1]:2101" for IPv6).
std::string NtripHostPort(const NTRIP_URL& url);
std::string Base64(std::string_view bytes);

// The request for a mountpoint ("" for the sourcetable), NTRIP 2.0 with the
// headers a 1.0 caster also takes.
std::string NtripRequest(const NTRIP_URL& url, std::string_view version);

enum class NtripReplyKind {
    Pending,      // head not complete yet
    Stream,       // ICY 200 OK, or HTTP 200 with a data content type
    Sourcetable,  // SOURCETABLE 200 OK, or HTTP 200 gnss/sourcetable
    Unauthorized, // 401
    NotFound,     // 404
    Moved,        // 301, 302, 303, 307, 308: never followed
    Refused,      // any other status, or a head that is no reply
};

class INtripBodySink {
public:
    virtual ~INtripBodySink() = default;
    virtual void OnBody(const uint8_t* data, size_t size) = 0;
};

// Reads one reply: the head line by line (each line at most kMaxLine bytes,
// at most kMaxHeaders header lines), then the body, de-chunked when the
// head said so. Fixed buffers; no allocation per byte.
class CNtripReply {
public:
    static constexpr size_t kMaxLine = 512;
    static constexpr size_t kMaxHeaders = 64;

    // Takes all of size; body bytes go to the sink as they come. False once the
    // reply is broken (a head line too long, a bad chunk size); Kind() then says
    // Refused when the head was not complete yet.
    bool Feed(const uint8_t* data, size_t size, INtripBodySink& sink);
    NtripReplyKind Kind() const { return m_kind; }
    int Status() const { return m_status; }
    bool Chunked() const { return m_bChunked; }
    // The last chunk came (chunked bodies only): the caster ended the stream.
    bool Ended() const { return m_state == State::Done; }
    // The host a redirect names ("" when none could be read).
    std::string_view MovedTo() const { return std::string_view(m_location, m_locationLength); }
    void Reset() { *this = CNtripReply{}; }

private:
    enum class State { StatusLine, Header, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailer, Done, Broken };

    bool Line(std::string_view line);
    bool EndOfHead();
    void SetLocation(std::string_view value);

    State m_state = State::StatusLine;
    NtripReplyKind m_kind = NtripReplyKind::Pending;
    int m_status = 0;
    bool m_bChunked = false;
    bool m_bSourcetableType = false;
    bool m_bIcy = false;
    size_t m_headers = 0;
    uint64_t m_chunkLeft = 0;
    char m_line[kMaxLine];
    size_t m_lineLength = 0;
    char m_location[kMaxLine];
    size_t m_locationLength = 0;
};

// One STR line of a sourcetable:
// STR;mountpoint;identifier;format;format-details;carrier;nav-system;network;
//     country;latitude;longitude;nmea;solution;generator;compression;
//     authentication;fee;bitrate;misc
struct NTRIP_STREAM {
    std::string mountpoint;
    std::string identifier;
    std::string format;
    double dfLatitude = 0.0;  // degrees north
    double dfLongitude = 0.0; // degrees east
    bool bHasPosition = false;
    bool bNmea = false;       // the caster wants the client's position (GGA)
};
bool ParseStrLine(std::string_view line, NTRIP_STREAM& stream);
// Every STR line with a usable mountpoint name, in order; other lines skipped.
std::vector<NTRIP_STREAM> ParseSourcetable(std::string_view body);
// True for formats relayed as raw bytes (RTCM 2.x, CMR, CMR+): the receiver
// decodes them; only RTCM 3 is framed here.
bool IsRawFormat(std::string_view format);

// A sourcetable read line by line as it arrives: a fixed line buffer, at most
// kMaxStreams entries kept (the wanted mountpoint's always), so an endless or
// hostile table costs bounded memory and time linear in its bytes.
class CSourcetableReader {
public:
    static constexpr size_t kMaxStreams = 4096;
    explicit CSourcetableReader(std::string mountpoint = {}) : m_mount(std::move(mountpoint)) {}
    void Feed(const uint8_t* data, size_t size);
    // ENDSOURCETABLE came.
    bool Ended() const { return m_bEnded; }
    uint64_t Bytes() const { return m_bytes; }
    const std::vector<NTRIP_STREAM>& Streams() const { return m_streams; }
    // The wanted mountpoint's entry, when the table had it.
    const NTRIP_STREAM* Wanted() const { return m_bHaveWanted ? &m_wanted : nullptr; }

private:
    void Line(std::string_view line);

    std::string m_mount;
    std::vector<NTRIP_STREAM> m_streams;
    NTRIP_STREAM m_wanted;
    bool m_bHaveWanted = false;
    bool m_bEnded = false;
    bool m_bLong = false; // the line being read is over kMaxLine: skipped
    uint64_t m_bytes = 0;
    char m_line[CNtripReply::kMaxLine];
    size_t m_length = 0;
};
// Streams nearest first from latitude, longitude (degrees); ties keep their order.
void SortByDistance(std::vector<NTRIP_STREAM>& streams, double latDeg, double lonDeg);
