// The sysop's panel end to end: three holding screens on telnet lines, each with its own console socket in the
// test's folder, the built warden-panel watching them, and Debian's Chromium showing the page. What the page
// shows is compared with each door's own terminal, which draws the door's video memory.
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"
#include "tests/support/RenderedTerminal.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Json = nlohmann::json;
constexpr int Timeout = 15000;
constexpr char LogoText[] = "W8ing for SysOp to hit a key";
const char* const Callers[] = {"", "Ada Caller", "Bob Caller", "Cy Caller"};

std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    for (size_t start = 0; start <= rest.size();) {
        size_t end = rest.find(':', start);
        std::string candidate = rest.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

std::string Chromium() {
    const char* setting = std::getenv("CHROMIUM");
    return setting && *setting ? setting : OnPath("chromium");
}

std::string TrimRight(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The browser driver script as a child with a pipe each way: one JSON command, one JSON answer.
struct BrowserDriver {
    pid_t Pid = -1;
    int In = -1, Out = -1;
    std::string Pending;

    bool Start() {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return false;
        Pid = fork();
        if (Pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            setenv("PANEL_WEB_MODULES", WARDEN_SOURCE_DIR "/sysop/panel/web", 1);
            setenv("CHROMIUM", Chromium().c_str(), 1);
            execlp("node", "node", WARDEN_SOURCE_DIR "/tests/e2e/panel-browser.mjs", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        In = toChild[1];
        Out = fromChild[0];
        return Pid > 0;
    }

    Json Do(const Json& command, int timeoutMs = Timeout) {
        std::string line = command.dump() + "\n";
        if (write(In, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return Json{{"ok", false}};
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Pending.find('\n') == std::string::npos) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                    .count());
            pollfd p{Out, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) return Json{{"ok", false}, {"error", "no answer"}};
            char buffer[65536];
            ssize_t n = read(Out, buffer, sizeof buffer);
            if (n <= 0) return Json{{"ok", false}, {"error", "the driver ended"}};
            Pending.append(buffer, static_cast<size_t>(n));
        }
        size_t end = Pending.find('\n');
        Json answer = Json::parse(Pending.substr(0, end), nullptr, false);
        Pending.erase(0, end + 1);
        return answer;
    }

    ~BrowserDriver() {
        if (Pid <= 0) return;
        Do(Json{{"do", "quit"}}, 5000);
        close(In);
        close(Out);
        int status = 0;
        for (int i = 0; i < 50 && waitpid(Pid, &status, WNOHANG) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(Pid, SIGKILL);
        waitpid(Pid, &status, 0);
    }
};

// The status line of one HTTP request to the panel, written by hand so that any header can be given.
std::string StatusLine(int port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return "no connection";
    }
    (void)!write(fd, request.data(), request.size());
    std::string reply;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    while (reply.find("\r\n") == std::string::npos && poll(&p, 1, 5000) > 0) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return reply.substr(0, reply.find("\r\n"));
}

// A BBS of three nodes on telnet lines, each door with its own terminal (a pty whose rendering is the door's video
// memory) and its caller, and the panel watching their console sockets.
class PanelEndToEnd : public testing::Test {
  protected:
    static constexpr int Nodes = 3;

    void SetUp() override {
        Root = MakeScratchDir("e2e-panel");
        ConsoleFolder = Root + "/console";
        std::filesystem::create_directories(Root + "/BBS");
        for (int n = 1; n <= Nodes; n++)
            StartDoor(n);
        for (int n = 1; n <= Nodes; n++)
            ASSERT_TRUE(Sysop[n]->WaitFor(LogoText)) << "node " << n << "\n" << Sysop[n]->Dump();
        ASSERT_TRUE(Panel.Start({WARDEN_BUILD_DIR "/warden-panel", "--port", "0", "--token-folder", Root + "/panel"},
                                {{"DOOR_CONSOLE_DIR", ConsoleFolder}}, 200, 25));
        ASSERT_TRUE(Panel.ReadUntilContains("?token=", Timeout)) << Panel.Output;
        Panel.ReadUntil([](const std::string& out) { return out.find('\n', out.find("?token=")) != std::string::npos; },
                        Timeout);
        size_t at = Panel.Output.find("http://");
        Link = Panel.Output.substr(at, Panel.Output.find_first_of("\r\n", at) - at);
        Port = std::stoi(Link.substr(Link.rfind(':') + 1));
        Token = Link.substr(Link.find("token=") + 6);
    }

    void StartDoor(int n) {
        std::string node = std::to_string(n);
        std::filesystem::create_directories(Root + "/BBS/NODE" + node);
        WriteBytes(Root + "/BBS/CONFIG." + node,
                   Record(NodeRecordKind::Config, {"DropFilePath=C:\\BBS\\NODE" + node, "CapturePath=C:\\BBS",
                                                   "ComPortNumber=1", "StatusFore=15", "StatusBack=1"}));
        WriteBytes(Root + "/BBS/NODE" + node + "/TWDOOR." + node,
                   Record(NodeRecordKind::Drop, {std::string("UserName=") + Callers[n], "SecondsLeft=3600",
                                                 "Emulation=ANS", "LocalMode=0", "StatusBarOn=1", "BaudRate=38400"}));
        int port = FreeLoopbackPort();
        Door[n] = std::make_unique<PtyProcess>();
        Caller[n] = std::make_unique<PtyProcess>();
        ASSERT_TRUE(Door[n]->Start({WARDEN_BUILD_DIR "/warden", node},
                                   {{"SYSTEM", "C:\\BBS"},
                                    {"DOOR_DRIVE_C", Root},
                                    {"TERM", "xterm"},
                                    {"DOOR_CONSOLE_DIR", ConsoleFolder},
                                    {"DOOR_COM1", "listen:127.0.0.1:" + std::to_string(port) + ",telnet"}},
                                   80, 25, Root));
        ASSERT_TRUE(Door[n]->ReadUntilContains("waiting for a caller", Timeout)) << Door[n]->Output;
        ASSERT_TRUE(Caller[n]->Start({"telnet", "127.0.0.1", std::to_string(port)}, {{"TERM", "ansi"}}, 80, 25));
        Sysop[n] = std::make_unique<RenderedTerminal>(*Door[n], Timeout);
    }

    void TearDown() override {
        Browser.reset();
        for (int n = 1; n <= Nodes; n++) {
            if (Caller[n]) Caller[n]->Kill(SIGKILL);
            if (Door[n]) Door[n]->Kill(SIGKILL);
        }
        // The panel removes its token file as it ends: the folder goes only once it has.
        Panel.Kill(SIGTERM);
        Panel.Wait(5000);
        std::error_code ignored;
        if (!Root.empty()) std::filesystem::remove_all(Root, ignored);
    }

    void OpenPage(int page = 0) {
        if (OnPath("node").empty() || Chromium().empty()) GTEST_SKIP() << "node or chromium is not installed";
        if (!std::filesystem::exists(WARDEN_SOURCE_DIR "/sysop/panel/web/node_modules/puppeteer-core"))
            GTEST_SKIP() << "the page's npm packages are not installed (tools/install-web)";
        if (!Browser) {
            Browser = std::make_unique<BrowserDriver>();
            ASSERT_TRUE(Browser->Start());
        }
        Json answer = Browser->Do(Json{{"do", "open"}, {"page", page}, {"url", Link}}, 30000);
        ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    }

    Json Thumbnails(int page = 0) {
        Json answer = Browser->Do(Json{{"do", "thumbnails"}, {"page", page}});
        EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
        return answer.value("thumbnails", Json::object());
    }

    // Reads what the doors and the callers' telnets wrote, so that no pty fills and stalls its writer.
    void Pump() {
        for (int n = 1; n <= Nodes; n++) {
            if (Door[n]->ExitCode < 0) Door[n]->ReadUntil([](const std::string&) { return false; }, 1);
            Caller[n]->ReadUntil([](const std::string&) { return false; }, 1);
        }
        Panel.ReadUntil([](const std::string&) { return false; }, 1);
    }

    static std::string Field(const Json& object, const std::string& key, const char* field) {
        if (!object.is_object() || !object.contains(key) || !object[key].is_object()) return {};
        const Json& value = object[key].value(field, Json());
        return value.is_string() ? value.get<std::string>() : value.dump();
    }

    // The rows of the door's own terminal and of its thumbnail differ; empty when they are the same.
    std::string Difference(int n, const Json& thumbnail) {
        Pump();
        Sysop[n]->Catch();
        const Json& rows = thumbnail["rows"];
        if (!rows.is_array() || rows.size() != 25) return "no rows";
        for (int r = 1; r <= 25; r++) {
            std::string door = TrimRight(Sysop[n]->Rendered->RowText(r));
            std::string page = TrimRight(rows[static_cast<size_t>(r - 1)].get<std::string>());
            if (door != page) return "row " + std::to_string(r) + ": door [" + door + "] page [" + page + "]";
        }
        return {};
    }

    // Waits until every node's thumbnail shows what its door's terminal shows (the animation moves on between
    // two looks, so a look may catch the two a step apart).
    void ExpectThumbnailsMatchTheDoors(const std::vector<int>& nodes) {
        std::map<int, std::string> last;
        std::set<int> matched;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout);
        while (matched.size() < nodes.size() && std::chrono::steady_clock::now() < until) {
            Json thumbnails = Thumbnails();
            for (int n : nodes) {
                std::string key = std::to_string(n);
                if (!thumbnails.contains(key)) {
                    last[n] = "no thumbnail";
                    continue;
                }
                last[n] = Difference(n, thumbnails[key]);
                if (last[n].empty()) matched.insert(n);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (int n : nodes)
            EXPECT_TRUE(matched.count(n)) << "node " << n << ": " << last[n];
    }

    std::string Root, ConsoleFolder, Link, Token;
    int Port = 0;
    std::unique_ptr<PtyProcess> Door[Nodes + 1], Caller[Nodes + 1];
    std::unique_ptr<RenderedTerminal> Sysop[Nodes + 1];
    PtyProcess Panel;
    std::unique_ptr<BrowserDriver> Browser;
};

TEST_F(PanelEndToEnd, ThumbnailsShowTheDoorsAndAKeyFromThePageEndsOne) {
    OpenPage();
    if (IsSkipped()) return;
    ExpectThumbnailsMatchTheDoors({1, 2, 3});
    Json thumbnails = Thumbnails();
    for (int n = 1; n <= Nodes; n++) {
        std::string label = Field(thumbnails, std::to_string(n), "label");
        EXPECT_NE(label.find(Callers[n]), std::string::npos) << label;
        EXPECT_NE(label.find("holding screen, waiting"), std::string::npos) << label;
        EXPECT_NE(label.find("keyboard: free"), std::string::npos) << label;
    }

    Json answer = Browser->Do(Json{{"do", "click"}, {"node", 2}});
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    answer = Browser->Do(Json{{"do", "take"}});
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();

    // A second browser sees who holds the keyboard.
    OpenPage(1);
    std::string held;
    for (int i = 0; i < 50 && held.find("keyboard: warden-panel") == std::string::npos; i++) {
        held = Field(Thumbnails(1), "2", "label");
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(held.find("keyboard: warden-panel"), std::string::npos) << held;

    answer = Browser->Do(Json{{"do", "press"}, {"key", "Space"}});
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    EXPECT_EQ(Door[2]->Wait(Timeout), 0) << Door[2]->Output;

    // The node shown full size is marked ended; the others go on animating and running.
    std::string label;
    for (int i = 0; i < 50 && label.find("ended") == std::string::npos; i++) {
        label = Field(Browser->Do(Json{{"do", "large"}}), "large", "label");
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(label.find("Node 2 \xC2\xB7 ended"), std::string::npos) << label << "\n" << Panel.Output;
    EXPECT_EQ(Field(Thumbnails(), "2", "ended"), "true");
    ExpectThumbnailsMatchTheDoors({1, 3});
    for (int n : {1, 3}) {
        // The animation moves on: within a cycle of about 3.2 seconds the thumbnail shows another picture.
        std::string key = std::to_string(n), first = Field(Thumbnails(), key, "rows"), now = first;
        for (int i = 0; i < 50 && now == first; i++) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            now = Field(Thumbnails(), key, "rows");
        }
        EXPECT_NE(now, first) << "node " << n;
        EXPECT_EQ(waitpid(Door[n]->Pid, nullptr, WNOHANG), 0) << "node " << n << " still runs";
    }
}

TEST_F(PanelEndToEnd, RequestsWithoutTheTokenOrFromAnotherOriginAreRefused) {
    std::string host = "Host: 127.0.0.1:" + std::to_string(Port) + "\r\n";
    std::string upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    std::string own = "Origin: http://127.0.0.1:" + std::to_string(Port) + "\r\n";
    std::string wrong(Token.size(), '0');
    struct Case {
        const char* Name;
        std::string Request;
        const char* Status;
    } cases[] = {
        {"page with the token", "GET /?token=" + Token + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200"},
        {"page without a token", "GET / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 401"},
        {"page with a wrong token", "GET /?token=" + wrong + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 403"},
        {"script without a token", "GET /xterm.js HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 401"},
        {"socket from the page", "GET /ws?token=" + Token + " HTTP/1.1\r\n" + host + upgrade + own + "\r\n",
         "HTTP/1.1 101"},
        {"socket without a token", "GET /ws HTTP/1.1\r\n" + host + upgrade + own + "\r\n", "HTTP/1.1 401"},
        {"socket with a wrong token", "GET /ws?token=" + wrong + " HTTP/1.1\r\n" + host + upgrade + own + "\r\n",
         "HTTP/1.1 403"},
        {"socket from another origin",
         "GET /ws?token=" + Token + " HTTP/1.1\r\n" + host + upgrade +
             "Origin: http://evil.example:" + std::to_string(Port) + "\r\n\r\n",
         "HTTP/1.1 403"},
        {"headers past their bound",
         "GET /?token=" + Token + " HTTP/1.1\r\n" + host + "X: " + std::string(16384, 'a') + "\r\n\r\n", ""},
    };
    for (const Case& c : cases) {
        std::string status = StatusLine(Port, c.Request);
        EXPECT_EQ(status.substr(0, std::string(c.Status).size()), c.Status) << c.Name << ": " << status;
        if (std::string(c.Status).empty()) {
            EXPECT_EQ(status.find("200"), std::string::npos) << c.Name;
        }
    }
}

} // namespace
