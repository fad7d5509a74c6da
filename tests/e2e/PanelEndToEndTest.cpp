// The sysop's panel end to end: three holding screens on telnet lines, each with its own console socket in the
// test's folder, the built warden-panel watching them, and Debian's Chromium showing the page. What the page
// shows is compared with each door's own terminal, which draws the door's video memory.
#include "tests/support/Emulator.h"
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"
#include "tests/support/RenderedTerminal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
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

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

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

    // The panel's command line; a derived fixture adds to it or puts a command before it.
    virtual std::vector<std::string> PanelCommand() {
        return {WARDEN_BUILD_DIR "/warden-panel", "--port", "0", "--token-folder", Root + "/panel"};
    }

    void SetUp() override {
        Root = MakeScratchDir("e2e-panel");
        ConsoleFolder = Root + "/console";
        std::filesystem::create_directories(Root + "/BBS");
        for (int n = 1; n <= Nodes; n++)
            StartDoor(n);
        for (int n = 1; n <= Nodes; n++)
            ASSERT_TRUE(Sysop[n]->WaitFor(LogoText)) << "node " << n << "\n" << Sysop[n]->Dump();
        ASSERT_TRUE(Panel.Start(PanelCommand(), {{"DOOR_CONSOLE_DIR", ConsoleFolder}}, 200, 25));
        ASSERT_TRUE(Panel.ReadUntilContains("?token=", Timeout)) << Panel.Output;
        Panel.ReadUntil([](const std::string& out) { return out.find('\n', out.find("?token=")) != std::string::npos; },
                        Timeout);
        size_t at = Panel.Output.find("http://");
        Link = Panel.Output.substr(at, Panel.Output.find_first_of("\r\n", at) - at);
        Port = std::stoi(Link.substr(Link.rfind(':') + 1));
        Token = Link.substr(Link.find("token=") + 6);
    }

    // A door on node n with its caller; one more field of the drop file when given.
    void StartDoor(int n, const std::string& caller = {}, const std::string& dropField = {}) {
        std::string node = std::to_string(n);
        std::filesystem::create_directories(Root + "/BBS/NODE" + node);
        WriteBytes(Root + "/BBS/CONFIG." + node,
                   Record(NodeRecordKind::Config, {"DropFilePath=C:\\BBS\\NODE" + node, "CapturePath=C:\\BBS",
                                                   "ComPortNumber=1", "StatusFore=15", "StatusBack=1"}));
        std::string name = "UserName=" + (caller.empty() ? Callers[n] : caller);
        WriteBytes(Root + "/BBS/NODE" + node + "/TWDOOR." + node,
                   dropField.empty()
                       ? Record(NodeRecordKind::Drop, {name, "SecondsLeft=3600", "Emulation=ANS", "LocalMode=0",
                                                       "StatusBarOn=1", "BaudRate=38400"})
                       : Record(NodeRecordKind::Drop, {name, "SecondsLeft=3600", "Emulation=ANS", "LocalMode=0",
                                                       "StatusBarOn=1", "BaudRate=38400", dropField}));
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
        for (auto& other : Others)
            other->Kill(SIGTERM);
        Others.clear();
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

    void OpenPage(int page = 0, Json options = Json::object()) {
        if (OnPath("node").empty() || Chromium().empty()) GTEST_SKIP() << "node or chromium is not installed";
        if (!std::filesystem::exists(WARDEN_SOURCE_DIR "/sysop/panel/web/node_modules/puppeteer-core"))
            GTEST_SKIP() << "the page's npm packages are not installed (tools/install-web)";
        if (!Browser) {
            Browser = std::make_unique<BrowserDriver>();
            ASSERT_TRUE(Browser->Start());
        }
        Json command{{"do", "open"}, {"page", page}, {"url", Link}};
        command.update(options);
        Json answer = Browser->Do(command, 30000);
        ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    }

    // The value of a JavaScript expression in the page.
    Json Eval(const std::string& js, int page = 0) {
        Json answer = Browser->Do(Json{{"do", "eval"}, {"page", page}, {"js", js}});
        EXPECT_TRUE(answer.value("ok", false)) << js << ": " << answer.dump();
        return answer.value("value", Json());
    }

    // Waits until the expression's value is the wanted one, pumping the doors meanwhile; returns the last value.
    Json EvalUntil(const std::string& js, const Json& wanted, int page = 0) {
        Json value;
        for (int i = 0; i < 150; i++) {
            value = Eval(js, page);
            if (value == wanted) break;
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return value;
    }

    void Tap(const std::string& selector, int page = 0) {
        Json answer = Browser->Do(Json{{"do", "tap"}, {"page", page}, {"selector", selector}});
        ASSERT_TRUE(answer.value("ok", false)) << selector << ": " << answer.dump();
    }

    // The keys the page has sent on its socket, as [code, alt] pairs.
    std::vector<std::pair<std::string, bool>> SentKeys(int page = 0) {
        std::vector<std::pair<std::string, bool>> keys;
        Json sent = Eval("window.sentMessages", page);
        if (!sent.is_array()) return keys;
        for (const Json& text : sent) {
            Json message = Json::parse(text.get<std::string>(), nullptr, false);
            if (message.is_object() && message.value("t", "") == "key")
                keys.emplace_back(message.value("code", ""), message.value("alt", false));
        }
        return keys;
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

    // The thumbnail of node n shows another picture within the animation's cycle of about 3.2 seconds.
    void ExpectThumbnailMovesOn(int n) {
        std::string key = std::to_string(n), first = Field(Thumbnails(), key, "rows"), now = first;
        for (int i = 0; i < 50 && now == first; i++) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            now = Field(Thumbnails(), key, "rows");
        }
        EXPECT_NE(now, first) << "node " << n;
    }

    std::string Root, ConsoleFolder, Link, Token;
    int Port = 0;
    std::unique_ptr<PtyProcess> Door[Nodes + 1], Caller[Nodes + 1];
    std::unique_ptr<RenderedTerminal> Sysop[Nodes + 1];
    // Anything else a test started, ended before the doors.
    std::vector<std::unique_ptr<PtyProcess>> Others;
    PtyProcess Panel;
    std::unique_ptr<BrowserDriver> Browser;
};

TEST_F(PanelEndToEnd, ThumbnailsShowTheDoorsAndAKeyFromThePageEndsOne) {
    OpenPage();
    if (IsSkipped()) return;
    ExpectThumbnailsMatchTheDoors({1, 2, 3});
    // Each thumbnail fills its card: the drawn screen reaches the card's right and bottom edges, no band left.
    Json edges = Eval(R"([...document.querySelectorAll(".node")].map((card) => {
        const drawn = card.querySelector(".xterm-screen").getBoundingClientRect();
        const outer = card.getBoundingClientRect();
        const left = outer.left + card.clientLeft, top = outer.top + card.clientTop;
        return [drawn.left - left, left + card.clientWidth - drawn.right, top + card.clientHeight - drawn.bottom];
      }))");
    ASSERT_TRUE(edges.is_array() && edges.size() == Nodes) << edges.dump();
    for (const Json& gaps : edges)
        for (const Json& gap : gaps)
            EXPECT_LT(std::abs(gap.get<double>()), 1.5) << "the gaps left, right and below: " << gaps.dump();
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
    Pump();
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump() << "\n" << Panel.Output;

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
        ExpectThumbnailMovesOn(n);
        EXPECT_EQ(waitpid(Door[n]->Pid, nullptr, WNOHANG), 0) << "node " << n << " still runs";
    }
}

// The panel reads the node a page shows full size as soon as its door sends, and the others together a few times
// a second: a node opened full size and closed again moves between the two and is followed all along.
TEST_F(PanelEndToEnd, ANodeOpenedFullSizeAndClosedAgainIsFollowedAllAlong) {
    OpenPage();
    if (IsSkipped()) return;
    ExpectThumbnailsMatchTheDoors({1, 2, 3});
    for (int round = 0; round < 2; round++) {
        Json answer = Browser->Do(Json{{"do", "click"}, {"node", 1}});
        ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
        std::string difference = "not shown";
        for (int i = 0; i < 150 && !difference.empty(); i++) {
            Json large = Browser->Do(Json{{"do", "large"}}).value("large", Json());
            difference = large.is_object() && large.value("node", 0) == 1 ? Difference(1, large) : "not shown";
            if (!difference.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(difference, "") << "round " << round;
        Tap("#close");
        EXPECT_EQ(EvalUntil("window.panelTest.large() === null", true), true);
        ExpectThumbnailsMatchTheDoors({1, 2, 3});
        ExpectThumbnailMovesOn(1);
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
        // The browser's own question for the site's icon is answered, with nothing, and gets no refusal.
        {"the site's icon without a token", "GET /favicon.ico HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 204"},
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

// A sysop on a phone: the page in a phone's viewport with the notification permission granted. A caller who starts
// to wait is announced with a notification and counted in the title, the waiting callers are listed longest wait
// first, and the on-screen PC keys reach the doors. The caller's name is full of markup and shell and terminal
// characters, and is shown as the text it is.
TEST_F(PanelEndToEnd, APhoneIsCalledForAWaitingCallerAndItsOnScreenKeysReachTheDoors) {
    OpenPage(0, Json{{"phone", true}, {"notifications", true}});
    if (IsSkipped()) return;
    // A second phone whose browser shows notifications only from the page's service worker.
    OpenPage(1, Json{{"phone", true}, {"notifications", true}, {"workerOnly", true}});
    EXPECT_EQ(EvalUntil("document.title", "(3) Warden panel"), "(3) Warden panel");
    EXPECT_EQ(Eval("Notification.permission"), "granted");

    // ESC from the on-screen keys ends node 1's holding screen; the title counts one caller fewer.
    Tap(R"(.node[data-node="1"])");
    Tap("#take");
    EXPECT_EQ(EvalUntil(R"(!document.querySelector("#keys").hidden)", true), true);
    // A phone has no F-keys, Shift, Ctrl or Alt of its own: the hint names the keys on the screen instead.
    std::string hint = Eval(R"(document.getElementById("large-hint").textContent)").get<std::string>();
    EXPECT_NE(hint.find("the keys below"), std::string::npos) << hint;
    EXPECT_EQ(hint.find("Shift"), std::string::npos) << hint;
    Tap(R"(#keys button[data-code="Escape"])");
    EXPECT_EQ(Door[1]->Wait(Timeout), 0) << Door[1]->Output;
    EXPECT_EQ(EvalUntil("document.title", "(2) Warden panel"), "(2) Warden panel");
    Tap("#close");

    // A new caller on node 1, who has paged the sysop, starts waiting: a notification names them and says so, the
    // title counts three again, and node 1, whose caller has waited the least, is listed last.
    const std::string hostile = "<b id=pwn>E</b>$(id)`id`\x1b[2J\x07";
    Sysop[1].reset();
    Door[1].reset();
    Caller[1].reset();
    StartDoor(1, hostile, "ChatRequested=1");
    ASSERT_TRUE(Sysop[1]->WaitFor(LogoText)) << Sysop[1]->Dump();
    // Its control characters never reach the page; the rest is shown as the text it is.
    const std::string shown = "<b id=pwn>E</b>$(id)`id`?[2J?";
    const std::string paged = "Node 1: " + shown + " paged the sysop";
    Json title = EvalUntil(R"((window.shownNotifications.find((n) => n.title.endsWith(" paged the sysop")) || {}).title
                             || null)",
                           paged);
    EXPECT_EQ(title, paged);
    // The second phone's come from the service worker.
    Json fromWorker;
    auto shows = [&] {
        return fromWorker.is_array() && std::find(fromWorker.begin(), fromWorker.end(), paged) != fromWorker.end();
    };
    for (int i = 0; i < 100 && !shows(); i++) {
        fromWorker = Browser->Do(Json{{"do", "workerNotifications"}, {"page", 1}}).value("value", Json());
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(shows()) << fromWorker.dump();
    EXPECT_EQ(EvalUntil("document.title", "(3) Warden panel"), "(3) Warden panel");
    EXPECT_EQ(EvalUntil("window.panelTest.order()", Json::array({2, 3, 1})), Json::array({2, 3, 1}));
    EXPECT_EQ(Eval(R"(document.getElementById("pwn") === null &&
                      document.querySelector(".node b, #large b, header b") === null)"),
              true)
        << "the caller's name became markup";
    std::string label = Field(Thumbnails(), "1", "label");
    EXPECT_NE(label.find(shown), std::string::npos) << label;
    EXPECT_NE(label.find("paged the sysop"), std::string::npos) << label;
    EXPECT_NE(label.find("holding screen, waiting"), std::string::npos) << label;

    // A click on the notification opens node 1 full size; one tap takes its keyboard, and F10 ends the door.
    Eval(R"(window.shownNotifications.find((n) => n.title.endsWith(" paged the sysop")).notification.onclick(), true)");
    EXPECT_EQ(EvalUntil("(window.panelTest.large() || {}).node", 1), 1);
    Tap("#take");
    EXPECT_EQ(EvalUntil(R"(!document.querySelector("#keys").hidden)", true), true);
    // The node full size fits the phone's width.
    EXPECT_EQ(Eval(R"(document.querySelector("#large-screen .xterm-screen").getBoundingClientRect().right <=
                      document.documentElement.clientWidth + 0.5)"),
              true);
    Tap(R"(#keys button[data-code="F10"])");
    EXPECT_EQ(Door[1]->Wait(Timeout), 0) << Door[1]->Output;
    Tap("#close");

    // Alt from the row with a letter typed on the phone's keyboard: Alt-H reaches node 2 and ends its door.
    Tap(R"(.node[data-node="2"])");
    Tap("#take");
    EXPECT_EQ(EvalUntil(R"(!document.querySelector("#keys").hidden)", true), true);
    Tap("#key-alt");
    Json typed = Browser->Do(Json{{"do", "type"}, {"selector", "#typing"}, {"text", "h"}});
    ASSERT_TRUE(typed.value("ok", false)) << typed.dump();
    EXPECT_EQ(Door[2]->Wait(Timeout), 0) << Door[2]->Output;
    EXPECT_EQ(EvalUntil("document.title", "(1) Warden panel"), "(1) Warden panel");

    std::vector<std::pair<std::string, bool>> wanted = {{"Escape", false}, {"F10", false}, {"KeyH", true}};
    EXPECT_EQ(SentKeys(), wanted);
}

// A door that takes no connection (stopped, its socket's queue full) appears beside the three live nodes: the panel
// says so and goes on serving the pages. The socket is filled before it is moved into the folder, so that the
// panel's first try already meets the full queue.
TEST_F(PanelEndToEnd, ADoorThatTakesNoConnectionHoldsThePanelUpNever) {
    const std::string outside = Root + "/stuck.sock";
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, outside.c_str(), outside.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(listen(listener, 16), 0);
    std::vector<int> queued;
    for (int made = 0; made < 64; ++made) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            break;
        }
        queued.push_back(fd);
    }
    ASSERT_LT(queued.size(), 64u) << "the queue never filled";
    ASSERT_EQ(rename(outside.c_str(), (ConsoleFolder + "/node4.sock").c_str()), 0) << std::strerror(errno);
    EXPECT_TRUE(Panel.ReadUntilContains("node 4: ", Timeout)) << Panel.Output;
    EXPECT_NE(Panel.Output.find("queue is full"), std::string::npos) << Panel.Output;
    std::string host = "Host: 127.0.0.1:" + std::to_string(Port) + "\r\n";
    EXPECT_EQ(StatusLine(Port, "GET /?token=" + Token + " HTTP/1.1\r\n" + host + "\r\n"), "HTTP/1.1 200 OK");
    OpenPage();
    if (!IsSkipped()) ExpectThumbnailsMatchTheDoors({1, 2, 3});
    for (int fd : queued)
        close(fd);
    close(listener);
}

// A keep-alive connection with the token: one request and its whole response; false when the panel closed it.
bool GetWithToken(int fd, const std::string& request) {
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
    std::string reply;
    char buffer[65536];
    for (;;) {
        size_t head = reply.find("\r\n\r\n");
        if (head != std::string::npos) {
            size_t length = reply.find("Content-Length: ");
            size_t body = length == std::string::npos ? 0 : std::stoul(reply.substr(length + 16));
            if (reply.size() >= head + 4 + body) return reply.rfind("HTTP/1.1 200 OK", 0) == 0;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, Timeout) <= 0) return false;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        reply.append(buffer, static_cast<size_t>(n));
    }
}

// Connections that have shown the token are bounded too: the 65th closes the oldest that waits idle, and is served.
TEST_F(PanelEndToEnd, ConnectionsWithTheTokenAreBoundedTheOldestIdleGivesWay) {
    constexpr int Bound = 64;
    const std::string request =
        "GET /panel.css?token=" + Token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port) + "\r\n\r\n";
    std::vector<int> held;
    for (int i = 0; i <= Bound; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(Port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
        held.push_back(fd);
        EXPECT_TRUE(GetWithToken(fd, request)) << "connection " << i << " was not served";
    }
    // The first is closed by the panel: it reads the end of the stream.
    pollfd first{held.front(), POLLIN, 0};
    ASSERT_EQ(poll(&first, 1, Timeout), 1) << "the oldest connection with the token was kept past the bound";
    char byte = 0;
    EXPECT_EQ(read(held.front(), &byte, 1), 0);
    // Every other one is still served.
    EXPECT_TRUE(GetWithToken(held[1], request));
    EXPECT_TRUE(GetWithToken(held.back(), request));
    for (int fd : held)
        close(fd);
}

// The panel under 1,100 connections that never finish a request, with an open-files limit of 1,024: it raises its
// soft limit to the hard one, closes the oldest of those connections as new ones come, and a browser with the
// token is served all the while.
class PanelUnderFlood : public PanelEndToEnd {
  protected:
    std::vector<std::string> PanelCommand() override {
        std::vector<std::string> command = {"prlimit", "--nofile=256:1024", "--"};
        for (std::string& part : PanelEndToEnd::PanelCommand())
            command.push_back(part);
        return command;
    }
};

TEST_F(PanelUnderFlood, ABrowserIsServedWhileConnectionsWithoutTheTokenHang) {
    std::string limits = ReadText("/proc/" + std::to_string(Panel.Pid) + "/limits");
    std::string line = limits.substr(limits.find("Max open files"));
    line = line.substr(0, line.find('\n'));
    EXPECT_NE(line.find("1024                 1024"), std::string::npos) << line;

    // This test holds the connections itself: its own limit must let it.
    rlimit own{};
    getrlimit(RLIMIT_NOFILE, &own);
    own.rlim_cur = own.rlim_max;
    setrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_cur < 1400) GTEST_SKIP() << "the test's own open-files limit is below 1,400";

    constexpr int Flood = 1100;
    std::vector<int> flood;
    for (int i = 0; i < Flood; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(Port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
        // A request begun and never finished.
        (void)!write(fd, "GET /?tok", 9);
        flood.push_back(fd);
    }
    std::string host = "Host: 127.0.0.1:" + std::to_string(Port) + "\r\n";
    EXPECT_EQ(StatusLine(Port, "GET /?token=" + Token + " HTTP/1.1\r\n" + host + "\r\n"), "HTTP/1.1 200 OK");
    OpenPage();
    if (!IsSkipped()) ExpectThumbnailsMatchTheDoors({1, 2, 3});
    for (int fd : flood)
        close(fd);
}

// The page through a reverse proxy with TLS in front of the loopback panel: Debian's nginx with the configuration
// the project ships, a certificate made for the test, and the panel told the proxy's public origin.
class PanelBehindProxy : public PanelEndToEnd {
  protected:
    std::vector<std::string> PanelCommand() override {
        ProxyPort = FreeLoopbackPort();
        std::vector<std::string> command = PanelEndToEnd::PanelCommand();
        command.push_back("--origin");
        command.push_back("https://127.0.0.1:" + std::to_string(ProxyPort));
        return command;
    }
    int ProxyPort = 0;
};

TEST_F(PanelBehindProxy, ThePageAndItsSocketWorkThroughNginxWithTls) {
    std::string nginx = std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : OnPath("nginx");
    if (nginx.empty() || OnPath("openssl").empty()) GTEST_SKIP() << "nginx or openssl is not installed";
    std::string folder = Root + "/proxy";
    std::filesystem::create_directories(folder);
    PtyProcess openssl;
    ASSERT_TRUE(openssl.Start({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                               "/CN=127.0.0.1", "-keyout", folder + "/key.pem", "-out", folder + "/cert.pem"}));
    ASSERT_EQ(openssl.Wait(Timeout), 0) << openssl.Output;

    // The shipped site, with this test's ports and certificate in place of the example's.
    std::string site = ReadText(WARDEN_SOURCE_DIR "/docs/nginx-warden-panel.conf");
    ASSERT_NE(site.find("proxy_pass http://127.0.0.1:8023;"), std::string::npos);
    ReplaceAll(site, "listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(ProxyPort) + " ssl;");
    ReplaceAll(site, "listen [::]:443 ssl;", "");
    ReplaceAll(site, "127.0.0.1:8023", "127.0.0.1:" + std::to_string(Port));
    ReplaceAll(site, "/etc/ssl/certs/bbs.example.org.pem", folder + "/cert.pem");
    ReplaceAll(site, "/etc/ssl/private/bbs.example.org.key", folder + "/key.pem");
    std::ofstream(folder + "/site.conf") << site;
    // A private nginx: one process in the foreground, its files in the test's folder.
    std::ofstream(folder + "/nginx.conf")
        << "daemon off;\nmaster_process off;\npid " << folder << "/nginx.pid;\nerror_log " << folder
        << "/error.log;\nevents {}\nhttp {\n  access_log off;\n  client_body_temp_path " << folder
        << "/body;\n  proxy_temp_path " << folder << "/proxy;\n  fastcgi_temp_path " << folder
        << "/fastcgi;\n  uwsgi_temp_path " << folder << "/uwsgi;\n  scgi_temp_path " << folder << "/scgi;\n  include "
        << folder << "/site.conf;\n}\n";
    Others.push_back(std::make_unique<PtyProcess>());
    PtyProcess& proxy = *Others.back();
    ASSERT_TRUE(proxy.Start({nginx, "-p", folder, "-c", folder + "/nginx.conf"}));
    // The proxy listens when it answers.
    std::string answer;
    for (int i = 0; i < 100 && answer.empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(ProxyPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) answer = "listening";
        close(fd);
    }
    ASSERT_FALSE(answer.empty()) << proxy.Output << ReadText(folder + "/error.log");

    Link = "https://127.0.0.1:" + std::to_string(ProxyPort) + "/?token=" + Token;
    OpenPage();
    if (IsSkipped()) return;
    ExpectThumbnailsMatchTheDoors({1, 2, 3});
    EXPECT_EQ(Eval("location.protocol"), "https:");
    // The socket goes through the proxy too: a key from the page ends node 3.
    Json answerClick = Browser->Do(Json{{"do", "click"}, {"node", 3}});
    ASSERT_TRUE(answerClick.value("ok", false)) << answerClick.dump();
    Json taken = Browser->Do(Json{{"do", "take"}});
    ASSERT_TRUE(taken.value("ok", false)) << taken.dump() << ReadText(folder + "/error.log");
    ASSERT_TRUE(Browser->Do(Json{{"do", "press"}, {"key", "Escape"}}).value("ok", false));
    EXPECT_EQ(Door[3]->Wait(Timeout), 0) << Door[3]->Output;
}

// --help and --version answer on standard output and end the program with 0.
TEST(PanelProgram, AnswersHelpAndVersion) {
    struct Case {
        const char* Option;
        const char* Starts;
    } cases[] = {{"--help", "usage: warden-panel"},
                 {"--version", "warden-panel (Warden door kit) " WARDEN_VERSION "\n"}};
    for (const Case& c : cases) {
        std::string command =
            ShellProgram(WARDEN_BUILD_DIR "/warden-panel") + " " + c.Option + " 2>/dev/null </dev/null";
        std::string out;
        int status;
        ASSERT_TRUE(RunCommand(command, out, status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.Option << ": " << status;
        EXPECT_EQ(out.substr(0, std::string(c.Starts).size()), c.Starts) << c.Option << ": " << out;
    }
}

} // namespace
