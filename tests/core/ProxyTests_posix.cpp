// The proxy setting against real proxies on loopback, started here: tinyproxy (plain HTTP
// and CONNECT for TLS) and microsocks (SOCKS5 with a user and password).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "LoopbackPort.h"
#include "RequestHarness.h"
#include "core/ProxyAddress.h"

extern char** environ;

namespace tarvok {
namespace {

using test::FreeLoopbackPort;

bool Accepts(int APort) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(APort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// A proxy program run for one test, ended with it.
class TProxyProcess {
 public:
  TProxyProcess(std::vector<std::string> AArgs, int APort) : FPort(APort) {
    std::vector<char*> argv;
    for (auto& a : AArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&FPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) FPid = 0;
    // Listening once it takes a connection (bounded: a proxy that never comes fails the test).
    for (int i = 0; FPid > 0 && i < 500 && !Accepts(FPort); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~TProxyProcess() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    ::waitpid(FPid, nullptr, 0);
  }
  bool Running() const { return FPid > 0 && Accepts(FPort); }

 private:
  pid_t FPid = 0;
  int FPort;
};

std::unique_ptr<TProxyProcess> StartTinyproxy(const std::filesystem::path& ADir, int APort) {
  const auto conf = ADir / "tinyproxy.conf";
  // No ConnectPort line: CONNECT to any port (the emulator's) is allowed.
  std::ofstream(conf) << "Port " << APort << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                      << "LogLevel Critical\nPidFile \"" << (ADir / "tinyproxy.pid").string() << "\"\n";
  return std::make_unique<TProxyProcess>(std::vector<std::string>{"tinyproxy", "-d", "-c", conf.string()}, APort);
}

std::unique_ptr<TProxyProcess> StartMicrosocks(int APort) {
  return std::make_unique<TProxyProcess>(
      std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(APort), "-u", "tarvok", "-P",
                               "s0cks-pass"},
      APort);
}

TEST(ProxyTest, GenerateAndStreamGoThroughEachProxyKind) {
  const struct {
    const char* Name;
    bool Tls;
    bool Socks;
    const char* Scheme;
  } cases[] = {
      {"tinyproxy, plain HTTP", false, false, "http"},
      {"tinyproxy, CONNECT to TLS", true, false, "http"},
      {"microsocks with a user, plain", false, true, "socks5"},
      {"microsocks with a user, TLS, names resolved by the proxy", true, true, "socks5h"},
  };
  for (const auto& c : cases) {
    test::TRequestHarness h(c.Tls);
    const int port = FreeLoopbackPort();
    auto proxy = c.Socks ? StartMicrosocks(port) : StartTinyproxy(h.Dir.Path(), port);
    ASSERT_TRUE(proxy->Running()) << c.Name;
    h.Dm.Proxy = std::string(c.Scheme) + "://" + (c.Socks ? "tarvok:s0cks-pass@" : "") + "127.0.0.1:" + std::to_string(port);
    h.Server.Enqueue(emulator::WholeTextReply({"whole"}, 1, 1));
    h.Dm.GenerateContent("k", "m", h.TextParts("hi"), false, h.Recorder(), false);
    ASSERT_TRUE(h.WaitForCompletions(1)) << c.Name;  // one at a time: each gets its own scripted reply
    h.Server.Enqueue(emulator::StreamedTextReply({"piece one, ", "piece two"}, 1, 1));
    TRequestOptions stream;
    stream.Stream = true;
    h.Dm.GenerateContent("k", "m", h.TextParts("hi"), false, h.Recorder(), false, stream);
    ASSERT_TRUE(h.WaitForCompletions(2)) << c.Name;
    for (const auto& done : h.Completions) EXPECT_FALSE(done.Failed) << c.Name << ": " << done.Result;
    const auto requests = h.Server.Requests();
    ASSERT_EQ(requests.size(), 2u) << c.Name;
    if (!c.Tls && !c.Socks) {
      EXPECT_NE(requests[0].Header("Via").find("tinyproxy"), std::string::npos) << "carried by it";
    }
  }
}

TEST(ProxyTest, AProxyThatRefusesOrIsNotThereIsNamedWithoutItsPassword) {
  test::TRequestHarness h(false);
  const int port = FreeLoopbackPort();
  auto socks = StartMicrosocks(port);
  ASSERT_TRUE(socks->Running());
  const struct {
    const char* Name;
    std::string Proxy;
  } cases[] = {
      {"wrong password", "socks5://tarvok:wr0ng-pass@127.0.0.1:" + std::to_string(port)},
      {"nobody listening", "http://tarvok:wr0ng-pass@127.0.0.1:" + std::to_string(FreeLoopbackPort())},
  };
  for (const auto& c : cases) {
    h.Completions.clear();
    h.Dm.Proxy = c.Proxy;
    h.Dm.GenerateContent("k", "m", h.TextParts("hi"), false, h.Recorder(), false);
    ASSERT_TRUE(h.WaitForCompletions(1)) << c.Name;
    const std::string& result = h.Completions[0].Result;
    EXPECT_TRUE(h.Completions[0].Failed) << c.Name;
    EXPECT_NE(result.find("(прокси " + MaskedProxyUrl(c.Proxy) + ")"), std::string::npos) << c.Name << ": " << result;
    EXPECT_NE(result.find("tarvok:***@127.0.0.1"), std::string::npos) << c.Name << ": " << result;
    EXPECT_EQ(result.find("wr0ng-pass"), std::string::npos) << c.Name << ": " << result;
  }
  EXPECT_TRUE(h.Server.Requests().empty()) << "nothing went around the proxy";
}

TEST(ProxyAddressTest, AddressesAreCheckedAndThePasswordMasked) {
  const struct {
    const char* Url;
    bool Valid;
    const char* Masked;
  } cases[] = {
      {"http://proxy.local:3128", true, "http://proxy.local:3128"},
      {"HTTPS://user:p%40ss@proxy:443", true, "https://user:***@proxy:443"},
      {"socks5h://user@127.0.0.1:1080/", true, "socks5h://user@127.0.0.1:1080"},
      {"socks5://[::1]:1080", true, "socks5://[::1]:1080"},
      {"ftp://proxy:21", false, "***"},
      {"proxy:3128", false, "***"},
      {"http://proxy:0", false, "***"},
      {"http://proxy:65536", false, "***"},
      {"http://:pass@proxy", false, "***"},
      {"http://proxy/path", false, "***"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(ParseProxyUrl(c.Url, nullptr, &error), c.Valid) << c.Url;
    EXPECT_EQ(c.Valid, error.empty()) << c.Url;
    EXPECT_EQ(MaskedProxyUrl(c.Url), c.Masked) << c.Url;
  }
  EXPECT_EQ(RedactProxyPassword("failed: user:p%40ss and p@ss", "http://user:p%40ss@proxy:8080"), "failed: user:*** and ***");
}

}  // namespace
}  // namespace tarvok
