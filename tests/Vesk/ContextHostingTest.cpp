// The delegate hosting the workspace context over real bash panes: the local context server runs
// exactly while MCP is on and a pane is shared, the MCP item's title follows the manager, a
// server that cannot start is shown every time it is tried, and a client reaches a shared pane
// over the real socket.

#include <QCheckBox>
#include <QLabel>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Defaults.h"
#include "Platform/UUID.h"
#include "support/qt/ShellSession.h"
#include "support/qt/ViewFixture.h"
#include "support/temp_dir.h"
#include "TerminalCore/LocalContextServerFixture.h"
#include "TerminalCore/MCPConnectionManager.h"
#include "TerminalCore/MenuModel.h"
#include "TerminalCore/PreferencesStore.h"
#include "TerminalCore/TerminalSession.h"
#include "Vesk/AboutPanel.h"
#include "Vesk/ApplicationDelegate.h"
#include "Vesk/MCPConnectionsView.h"
#include "Vesk/Platform/ErrorPresenter.h"
#include "Vesk/Platform/TabbedWindow.h"
#include "Vesk/Platform/TerminationSignals.h"
#include "Vesk/TerminalWindowController.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// The failure test compares the whole text with the shown error, so this wording and the server's
// must change together.
constexpr const char *notPrivate = "Context discovery directory must be a private directory owned by this user.";

using test::ScopedEnvironment;

// Each test gets its own temporary directory, preferences file and notification center. TMPDIR and
// the discovery directory both point into that directory, so a test can look there for what a
// server has left behind.
class ContextHostingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each alert is recorded and dismissed at once, because the presenter holds back later
        // alerts while one is open. The lambda captures this fixture, so TearDown has to take it
        // out of the shared presenter.
        ErrorPresenter::shared().setAlert([this](const std::string &text, std::function<void()> dismissed) {
            errors.push_back(text);
            dismissed();
        });
        // TMPDIR already names this directory, so it has to exist before a server starts. The
        // discovery directory is only named here, not created; manifests() copes with its absence.
        fs::create_directory(dir_.path() / "tmp");
        discovery = dir_.path() / "discovery";
        store_ = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(dir_.path() / "defaults.json"));
    }
    // The delegate ends while the recording alert is still installed, so an error shown on the way
    // out lands in errors and opens no real message box.
    void TearDown() override {
        quit();
        ErrorPresenter::shared().setAlert({});
    }

    // Ends every shell, then the delegate.
    void quit() {
        // A test may call quit() itself and TearDown calls it again; the second call finds no
        // delegate and only pumps.
        if (delegate) {
            for (const auto &controller : delegate->terminals()) controller->workspace()->closeAll([] {});
            // Shells end asynchronously, so the main loop has to run until each workspace has
            // dropped its sessions. After 10 seconds the wait gives up and the delegate is
            // destroyed anyway.
            testing::pumpUntil([&] {
                for (const auto &controller : delegate->terminals())
                    if (!controller->workspace()->sessions().empty()) return false;
                return true;
            }, 10s);
        }
        delegate.reset();
        // Work still queued on the main loop gets a short time to run with the delegate already
        // gone.
        testing::pumpFor(50ms);
    }

    // Builds a fresh delegate over the fixture's one preferences store and leaves it with a single
    // window. A test that launches more than once calls quit() in between, so the old shells have
    // ended before the pointer is replaced.
    ApplicationDelegate &launch() {
        // Closing asks nothing: the shells are ended after "asking".
        delegate = std::make_unique<ApplicationDelegate>(
            [this](const CloseConfirmationRequest &) {
                // The count lets a test prove that a path closed its panes without asking.
                ++questions;
                return true;
            },
            [this](bool terminate) { terminationReplies.push_back(terminate); }, testing::shellConfiguration, store_,
            workspaceNotifications_);
        // A request to terminate does nothing here; a test that wants the end of the application
        // calls applicationWillTerminate() itself.
        delegate->requestTermination = [] {};
        delegate->applicationDidFinishLaunching();
        EXPECT_EQ(delegate->terminals().size(), 1u);
        return *delegate;
    }
    // The index runs over windows and tabs alike, since a new tab also adds an entry to
    // terminals(). A bad index throws through at() instead of reading past the end.
    TerminalWindowController &window(std::size_t i = 0) { return *delegate->terminals().at(i); }
    TerminalSession &session(std::size_t i = 0) { return *window(i).session(); }
    // The access level decides whether the pane counts as shared: passing PaneAccess::off
    // withdraws it even though the context still has a title.
    void share(TerminalSession &pane, PaneAccess access = PaneAccess::read) { pane.setContext({"build", "", access}); }
    void unshare(TerminalSession &pane) { pane.setContext({}); }
    std::string menuTitle() const { return delegate->mcpMenuItem()->title; }
    // Cuts the fixed start off by its length in bytes, not characters. In UTF-8 the ellipsis and
    // the dash take three bytes each, so the prefix is 15 + 3 + 1 + 3 + 1 = 23 bytes and a title
    // ending in "Off" yields "Off". The prefix itself is not compared, and a shorter title makes
    // substr() throw.
    std::string suffix() const { return menuTitle().substr(std::string("MCP Connections\u2026 \u2014 ").size()); }
    // The manifests of running servers in the discovery directory.
    std::vector<fs::path> manifests() const {
        std::vector<fs::path> found;
        // The iterator would throw on a missing directory, and before the first server starts
        // there may be none.
        if (!fs::is_directory(discovery)) return found;
        for (const auto &entry : fs::directory_iterator(discovery))
            if (entry.path().extension() == ".json") found.push_back(entry.path());
        return found;
    }
    // One request over the running server's socket, while the main thread serves it.
    json ask(const json &request) {
        // With no server running the result is a JSON null, not a failed expectation, so callers
        // check the server first.
        const auto &server = delegate->contextServer();
        if (!server) return nullptr;
        // The peer needs a thread of its own: the main thread answers the request, and blocking
        // here on the socket would leave nobody to serve it. The newline ends the request.
        auto reply = std::async(std::launch::async, test::runPeer, server->socketPath(),
                                std::vector<test::PeerStep>{test::PeerStep::send(request.dump() + "\n")});
        testing::pumpUntil([&] { return reply.wait_for(0s) == std::future_status::ready; });
        const test::PeerResult result = reply.get();
        // Exceptions are off, so an empty or malformed reply becomes a discarded value instead of
        // a parse error thrown out of the test.
        return json::parse(result.received, nullptr, false);
    }
    // A new random client id is made on each call, so two calls stand for two clients. In a
    // successful reply, result.connection_id is the lease that later requests must carry.
    json connect() {
        return ask({{"method", "mcp_connect"}, {"client", {{"id", UUID::random().string()}, {"name", "codex"}}}});
    }

    // This must stay the first member: the initializers of both environment guards below read its
    // path, and members are built in the order of declaration. It is also destroyed last, after
    // the guards have restored the variables.
    test::TempDir dir_;
    // Short paths: the socket's must fit its address.
    ScopedEnvironment temporary_{"TMPDIR", (dir_.path() / "tmp").string()};
    fs::path discovery;
    ScopedEnvironment contextDirectory_{"VESK_CONTEXT_DIRECTORY", (dir_.path() / "discovery").string()};
    NotificationCenter workspaceNotifications_;
    std::shared_ptr<PreferencesStore> store_;
    // The store and the notification center are declared earlier and so outlive the delegate. The
    // records below would be destroyed before it, which is why TearDown resets it explicitly while
    // its callbacks can still write to them.
    std::unique_ptr<ApplicationDelegate> delegate;
    std::vector<std::string> errors;
    int questions = 0;
    std::vector<bool> terminationReplies;
};

// Switches the two conditions, MCP on and a pane shared, one at a time, in both orders. The checks
// follow each change without pumping the loop, so the server has to start or stop within the call
// that made the change.
TEST_F(ContextHostingTest, TheServerRunsExactlyWhileMCPIsOnAndAPaneIsShared) {
    launch();
    EXPECT_EQ(suffix(), "Off");
    EXPECT_FALSE(window().isMCPEnabled());

    share(session());
    EXPECT_EQ(delegate->mcp().sharedPaneCount(), 1);
    EXPECT_FALSE(delegate->contextServer()) << "MCP is off";
    EXPECT_TRUE(manifests().empty());
    EXPECT_EQ(suffix(), "Off");

    ASSERT_TRUE(delegate->mcp().setEnabled(true));
    ASSERT_TRUE(delegate->contextServer());
    EXPECT_TRUE(window().isMCPEnabled());
    // The instance id names the manifest file and tells one server from the next, so comparing ids
    // shows whether a server was kept or replaced.
    const UUID first = delegate->contextServer()->instanceID();
    EXPECT_EQ(manifests(), std::vector{discovery / (first.string() + ".json")});
    EXPECT_EQ(suffix(), "Ready");
    ASSERT_EQ(connect().value("ok", false), true);
    EXPECT_EQ(suffix(), "Connected");

    // A rebuild of the layout or another context change leaves a running server alone.
    share(session(), PaneAccess::control);
    // The access went from read to control, yet the same id shows that the server, and with it the
    // client's connection, was not restarted.
    EXPECT_EQ(delegate->contextServer()->instanceID(), first);

    unshare(session());
    EXPECT_FALSE(delegate->contextServer()) << "no pane is shared";
    EXPECT_TRUE(manifests().empty());
    EXPECT_TRUE(delegate->mcp().clients().empty()) << "the last shared pane took the clients with it";
    EXPECT_EQ(suffix(), "No Shared Panes");

    share(session());
    ASSERT_TRUE(delegate->contextServer());
    EXPECT_NE(delegate->contextServer()->instanceID(), first) << "every period of sharing is a new server";
    // This time the pane stays shared and only the switch goes off, which must be enough on its
    // own to stop the server.
    ASSERT_TRUE(delegate->mcp().setEnabled(false));
    EXPECT_FALSE(delegate->contextServer());
    EXPECT_TRUE(manifests().empty());
    EXPECT_EQ(suffix(), "Off");

    // Closing the only window with a shared pane stops the server once the window has left the list.
    ASSERT_TRUE(delegate->mcp().setEnabled(true));
    // The pane of the first window is still shared, so the server is back. The new window's pane
    // is unshared and must not keep the server alive later.
    delegate->newWindow();
    ASSERT_EQ(delegate->terminals().size(), 2u);
    ASSERT_TRUE(delegate->contextServer());
    // Taken by value, because the list loses this entry while the window closes.
    const auto closing = delegate->terminals()[0];
    closing->window()->performClose();
    // The window leaves the list only after its shell has ended, so the loop has to run before the
    // server can be checked.
    ASSERT_TRUE(testing::pumpUntil([&] { return delegate->terminals().size() == 1; }));
    EXPECT_FALSE(delegate->contextServer());
    EXPECT_EQ(delegate->mcp().sharedPaneCount(), 0);
    EXPECT_EQ(suffix(), "No Shared Panes");
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();

    // Quitting stops a running server and ends every client, with no refresh on the way.
    share(session());
    ASSERT_TRUE(delegate->contextServer());
    ASSERT_EQ(connect().value("ok", false), true);
    delegate->applicationWillTerminate();
    EXPECT_FALSE(delegate->contextServer());
    EXPECT_TRUE(manifests().empty());
    EXPECT_TRUE(delegate->mcp().clients().empty());
    EXPECT_EQ(suffix(), "Connected") << "the title is left as it was";
}

TEST_F(ContextHostingTest, ATerminationSignalEndsEverySessionUnaskedThenEndsAsQuitDoes) {
    launch();
    delegate->newWindow();
    ASSERT_EQ(delegate->terminals().size(), 2u);
    share(session());
    ASSERT_TRUE(delegate->mcp().setEnabled(true));
    ASSERT_EQ(manifests().size(), 1u);
    // The signal handler uses a plain pointer. That holds because the handler object is local to
    // the test and is gone before TearDown destroys the delegate.
    ApplicationDelegate *running = delegate.get();
    TerminationSignals termination([running](int) { running->terminationSignalled(); });

    // The handler has to be installed by now, since the default action of SIGTERM would end the
    // test process. The reply arrives later, through the pumped loop.
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_TRUE(testing::pumpUntil([&] { return !terminationReplies.empty(); }, 10s));
    EXPECT_EQ(questions, 0) << "a signal is not asked about";
    EXPECT_EQ(delegate->terminationState(), ApplicationDelegate::TerminationState::closing);
    for (const auto &controller : delegate->terminals())
        for (const auto &pane : controller->workspace()->orderedSessions()) EXPECT_FALSE(pane->isRunning());
    // Another signal while closing changes nothing.
    raise(SIGINT);
    // A second reply would have time to arrive here. Exactly one true means that termination was
    // allowed once and never refused.
    testing::pumpFor(100ms);
    EXPECT_EQ(terminationReplies, std::vector{true});

    // The reply ends the application through the delegate's will-terminate handling.
    delegate->applicationWillTerminate();
    EXPECT_TRUE(manifests().empty());
}

TEST_F(ContextHostingTest, TheDiscoveryDirectoryIsTheVariableElseTheBundleFolderInTheDataHome) {
    // An absent optional stands for an unset variable and an empty string for one that is set but
    // empty. The two differ: the empty one still wins and gives an empty path.
    struct Case {
        const char *what;
        std::optional<std::string> variable, dataHome, home;
        fs::path expected;
    } cases[] = {
        {"the variable, whatever the rest", "/srv/ctx", "/data", "/home/u", "/srv/ctx"},
        {"the variable even when empty", "", "/data", "/home/u", ""},
        {"the data home", std::nullopt, "/data", "/home/u", "/data/org.vesk.Vesk/Context"},
        {"a relative data home does not count", std::nullopt, "data", "/home/u",
         "/home/u/.local/share/org.vesk.Vesk/Context"},
        {"the default data home", std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/org.vesk.Vesk/Context"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The guards last for one pass, so each case starts from the same environment. The first
        // one also overrides the fixture's own setting of the variable for that time.
        ScopedEnvironment variable("VESK_CONTEXT_DIRECTORY", c.variable), dataHome("XDG_DATA_HOME", c.dataHome),
            home("HOME", c.home);
        EXPECT_EQ(ApplicationDelegate::contextDirectory(), c.expected);
    }
}

TEST_F(ContextHostingTest, AServerThatCannotStartIsShownOnEveryTryAndNoneRuns) {
    fs::create_directory(discovery);
    // This replaces the whole mode: 0700 for the owner plus 0040 and 0010 for the group gives
    // 0750, so the directory is no longer private.
    fs::permissions(discovery, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const fs::path file = dir_.path() / "file";
    // A directory cannot be made beneath a regular file, so the second case fails with the
    // system's own error.
    test::writeFile(file, "x");
    struct Case {
        const char *what;
        fs::path directory;
        std::string message;
    } cases[] = {
        {"a directory others can read", discovery, notPrivate},
        {"a path through a regular file", file / "Context", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvironment variable("VESK_CONTEXT_DIRECTORY", c.directory.string());
        errors.clear();
        launch();
        ASSERT_TRUE(delegate->mcp().setEnabled(true));
        EXPECT_TRUE(errors.empty()) << "nothing is shared yet: nothing is tried";
        share(session());
        // The presenter shows errors from the queue and never inside the caller, so the loop has
        // to turn before they are counted.
        testing::pumpFor(20ms);
        ASSERT_EQ(errors.size(), 1u);
        if (!c.message.empty()) EXPECT_EQ(errors[0], c.message);
        else EXPECT_NE(errors[0].find("Not a directory"), std::string::npos) << errors[0];
        EXPECT_FALSE(delegate->contextServer());
        EXPECT_EQ(suffix(), "Ready") << "the title follows the manager, not the server";

        // The next refresh tries again and shows the fault again.
        share(session(), PaneAccess::control);
        testing::pumpFor(20ms);
        // The presenter drops a repeat only while the same text is waiting or open. The fixture
        // dismissed the first alert at once, so the identical second one is shown and the count
        // goes from 1 to 2.
        EXPECT_EQ(errors.size(), 2u);
        EXPECT_FALSE(delegate->contextServer());
        EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp")) << "a failed server leaves no temporary directory";
        // Ends this pass's delegate while the variable still names this case's directory, before
        // the guard restores it.
        quit();
    }
}

TEST_F(ContextHostingTest, AClientReachesASharedPaneOverTheSocket) {
    launch();
    ASSERT_TRUE(testing::waitForScreen(session(), testing::shellPrompt));
    // The shell has to compute the number, so the typed line shows "hosted-$((6*7))" and
    // "hosted-42" can only come from the output.
    testing::type(session(), "echo hosted-$((6*7))\r");
    ASSERT_TRUE(testing::waitForScreen(session(), "hosted-42"));
    delegate->newTab(); // a second, unshared pane in another tab
    ASSERT_EQ(delegate->terminals().size(), 2u);
    share(session(1));
    ASSERT_TRUE(delegate->mcp().setEnabled(true));
    ASSERT_TRUE(delegate->contextServer());

    // The request carries no connection_id. The default of true in the check below makes a reply
    // without an "ok" field fail as well.
    const json refused = ask({{"method", "list_panes"}, {"arguments", json::object()}});
    EXPECT_EQ(refused.value("ok", true), false) << "no lease: " << refused.dump();
    EXPECT_EQ(refused["instance_id"], delegate->contextServer()->instanceID().string());

    const json connected = connect();
    ASSERT_EQ(connected.value("ok", false), true) << connected.dump();
    const std::string lease = connected["result"]["connection_id"];
    const json listed = ask({{"method", "list_panes"}, {"connection_id", lease}, {"arguments", json::object()}});
    ASSERT_EQ(listed.value("ok", false), true) << listed.dump();
    ASSERT_EQ(listed["result"]["panes"].size(), 1u) << "only the shared pane";
    const json pane = listed["result"]["panes"][0];
    EXPECT_EQ(pane["pane_id"], session(1).id().string());
    // The listed name is the pane's own label, not the "build" that share() put in its context.
    EXPECT_EQ(pane["pane_name"], "Pane 1");

    // The order matters: the first pane is shared before the other is withdrawn. The other way
    // round no pane would be shared for a moment, which stops the server and ends the lease used
    // below.
    share(session(0));
    share(session(1), PaneAccess::off);
    // The lease was granted before this pane was shared, so access follows what is shared now and
    // not what was shared at connection.
    const json read = ask({{"method", "read_output"},
                           {"connection_id", lease},
                           {"arguments", {{"pane_id", session(0).id().string()}, {"tab_id", window(0).workspace()->id().string()}}}});
    ASSERT_EQ(read.value("ok", false), true) << read.dump();
    EXPECT_NE(read["result"]["text"].get<std::string>().find("hosted-42"), std::string::npos);
    EXPECT_EQ(read["instance_id"], delegate->contextServer()->instanceID().string());
    ASSERT_FALSE(delegate->mcp().uses().empty());
    EXPECT_EQ(delegate->mcp().uses().back().method, "read_output");
}

TEST_F(ContextHostingTest, RequestsAfterTheDelegateIsGoneAreRefused) {
    launch();
    // The handler is kept by value and outlives the delegate. The server made from it is the
    // test's own, in a separate directory, so quit() does not stop it.
    const LocalContextServer::Handler handler = delegate->contextRequestHandler();
    auto server = LocalContextServer::make(dir_.path() / "other", {}, handler);
    server->start();
    quit();

    // Called directly, the handler gives only the refusal; over the socket the same refusal also
    // carries the instance id, which the server adds.
    EXPECT_EQ(handler({{"method", "mcp_status"}}), (json{{"ok", false}}));
    auto reply = std::async(std::launch::async, test::runPeer, server->socketPath(),
                            std::vector<test::PeerStep>{test::PeerStep::send("{\"method\":\"mcp_status\"}\n")});
    testing::pumpUntil([&] { return reply.wait_for(0s) == std::future_status::ready; });
    EXPECT_EQ(json::parse(reply.get().received, nullptr, false),
              (json{{"ok", false}, {"instance_id", server->instanceID().string()}}));
    server->stop();
}

TEST_F(ContextHostingTest, TheMCPWindowIsMadeOnceAndChecksTheClientOnEveryShowing) {
    launch();
    ASSERT_TRUE(delegate->respondsToAction("showMCPConnections:"));
    delegate->performAction("showMCPConnections:", nullptr);
    AboutPanel *panel = delegate->mcpWindow();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowTitle(), "MCP Connections");
    auto *view = panel->findChild<MCPConnectionsView *>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->busy()) << "a status run started";
    // The status run finishes on its own time. Waiting for it here lets the later busy check prove
    // that a second run was started.
    ASSERT_TRUE(testing::pumpUntil([&] { return !view->busy(); }, 30s));

    // The window follows the manager through the delegate.
    share(session());
    ASSERT_TRUE(delegate->mcp().setEnabled(true));
    EXPECT_TRUE(view->enabled()->isChecked());
    EXPECT_EQ(view->status()->text().toStdString().find(" \u00b7 1 allowed panes") != std::string::npos, true)
        << view->status()->text().toStdString();

    // Closing only hides the panel, so the pointers to it and to its view stay valid for the next
    // showing.
    panel->performClose();
    EXPECT_FALSE(panel->isVisible());
    window().onManageMCP(); // a pane's "Manage MCP"
    EXPECT_EQ(delegate->mcpWindow(), panel) << "made once, reused";
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(view->busy());
    // Lets the second status run finish before the fixture ends the delegate.
    testing::pumpUntil([&] { return !view->busy(); }, 30s);
}

} // namespace
} // namespace vesk
