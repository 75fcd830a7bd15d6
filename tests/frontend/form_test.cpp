// The main form's handlers and the add-server dialog, without a window.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "frontend/VoltrixFrontEnd.h"
#include "tests/frontend/Layout.h"

using frontend::Mode;
using frontend::TForm1;

namespace {

// Members are built in the order they stand: the host needs the layout's Bin path and the form
// needs the host. FormCreate is left to each test, because the list files must be in place before
// it reads them.
struct FormFixture : ::testing::Test {
    fetest::Layout l;
    fetest::FakeHost host{l.bin};
    TForm1 form{host};

    void WriteLists(const std::string& names, const std::string& ips) {
        fetest::WriteBytes(l.names(), names);
        fetest::WriteBytes(l.ips(), ips);
    }
};

}  // namespace

TEST_F(FormFixture, CreateShowsIntroAndStartsInJoinModeWithTheFirstServer) {
    WriteLists("Home\r\nClub\r\n", "10.0.0.1\r\n10.0.0.2\r\n");
    form.FormCreate();
    EXPECT_EQ(host.title, "Voltrix - Front End");
    EXPECT_EQ(host.intros, 1);
    EXPECT_EQ(form.LabelIPAddress, "Your IP-Address: 192.168.1.7");
    EXPECT_EQ(form.BaseDir, l.bin + "/");
    EXPECT_TRUE(form.AnimateHarvaneActive);
    ASSERT_EQ(host.music.opened.size(), 1u);
    // The music path is built from the program's folder and climbs out of Bin with "..", so the
    // text is compared as it stands, not in a normalised form.
    EXPECT_EQ(host.music.opened[0], l.bin + "/../Music/FrontEndMusic.mp3");
    EXPECT_EQ(form.CheckedMode(), Mode::SelectServer);
    EXPECT_EQ(form.ListBox1.items, (std::vector<std::string>{"Home", "Club"}));
    EXPECT_EQ(form.ListBox2.items, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(form.ListBox1.itemIndex, 0);
    EXPECT_TRUE(form.ListBox1.enabled);
    EXPECT_FALSE(form.StartServer || form.StartClient);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(FormFixture, MissingListsGiveEmptyListsThatAreCreatedAtClosing) {
    // The whole Config folder goes, not just the two files, so both the reading and the saving
    // meet a path without its parent.
    std::filesystem::remove_all(l.frontEnd + "/Config");
    form.FormCreate();
    EXPECT_TRUE(form.ListBox1.items.empty());
    EXPECT_EQ(form.ListBox1.itemIndex, -1);
    form.FormDestroy();
    EXPECT_EQ(fetest::ReadBytes(l.names()), "");
    EXPECT_EQ(fetest::ReadBytes(l.ips()), "");
    EXPECT_EQ(host.music.closes, 1);
    EXPECT_TRUE(host.starts.empty());
}

TEST_F(FormFixture, FailedMusicLosesNoServerList) {
    WriteLists("Home\r\n", "10.0.0.1\r\n");
    // Must be set before FormCreate, which opens the music. The lists have to be loaded even so:
    // closing saves what the list boxes hold, and boxes left empty would wipe both files.
    host.music.fail = true;
    form.FormCreate();
    EXPECT_EQ(form.ListBox1.items, (std::vector<std::string>{"Home"}));
    EXPECT_EQ(form.CheckedMode(), Mode::SelectServer);
    form.ButtonExitClick();
    form.FormDestroy();
    EXPECT_EQ(fetest::ReadBytes(l.names()), "Home\r\n");
    EXPECT_EQ(fetest::ReadBytes(l.ips()), "10.0.0.1\r\n");
}

TEST_F(FormFixture, AnUnreadableListKeepsBothFilesAsTheyAre) {
    // A link to itself exists but cannot be opened; unlike a folder, the save's rename would replace it.
    for (const bool namesFail : {false, true}) {
        SCOPED_TRACE(namesFail ? "names unreadable" : "addresses unreadable");
        std::filesystem::remove(l.names());
        std::filesystem::remove(l.ips());
        const std::string bad = namesFail ? l.names() : l.ips();
        const std::string good = namesFail ? l.ips() : l.names();
        fetest::WriteBytes(good, "Home\r\n");
        std::filesystem::create_symlink(std::filesystem::path(bad).filename(), bad);
        fetest::FakeHost h{l.bin};
        TForm1 f{h};
        f.FormCreate();
        ASSERT_EQ(h.messages.size(), 1u);
        // The reason and the consequence, each a sentence of its own.
        EXPECT_TRUE(h.messages[0].ends_with(std::string("\". ") + std::strerror(ELOOP) +
                                            ". The server list will not be saved."))
            << h.messages[0];
        EXPECT_EQ(namesFail ? f.NamesUnreadable() : f.IPsUnreadable(), true);
        f.Form2.ShowModal();
        f.Form2.EditName.text = "Club";
        f.Form2.EditIP.text = "10.0.0.2";
        f.Form2.ButtonAddClick();
        f.ButtonDeleteClick();
        f.FormDestroy();
        EXPECT_EQ(fetest::ReadBytes(good), "Home\r\n");
        EXPECT_TRUE(std::filesystem::is_symlink(bad));
    }
}

TEST_F(FormFixture, ListsOfDifferentLengthsStayPairedWhenAServerIsAdded) {
    WriteLists("Home\r\nClub\r\n", "10.0.0.1\r\n");
    form.FormCreate();
    form.Form2.ShowModal();
    form.Form2.EditName.text = "New";
    form.Form2.EditIP.text = "10.0.0.3";
    form.Form2.ButtonAddClick();
    form.EditNick.text = "Ace";
    // The name without an address starts nothing.
    form.ListBox1.itemIndex = 1;
    form.ButtonStartGameClick();
    EXPECT_FALSE(form.StartClient);
    EXPECT_EQ(host.messages.back(), frontend::kMissedSomething);
    form.ListBox1.itemIndex = 2;
    form.ButtonStartGameClick();
    EXPECT_TRUE(form.StartClient);
    EXPECT_EQ(fetest::ReadBytes(l.cfg()), "10.0.0.3\r\nAce\r\n");
    form.FormDestroy();
    EXPECT_EQ(fetest::ReadBytes(l.names()), "Home\r\nClub\r\nNew\r\n");
    // The empty second line is Club's missing address, kept in the file so that the pairs still
    // match by line number at the next start.
    EXPECT_EQ(fetest::ReadBytes(l.ips()), "10.0.0.1\r\n\r\n10.0.0.3\r\n");
}

// A dedicated server needs neither list nor nickname, a local server needs only the nickname, and
// joining needs the list. Leaving the join mode also drops the selection to -1, and coming back
// selects the first entry again.
TEST_F(FormFixture, ModeButtonsSetListAndNicknameState) {
    form.FormCreate();
    form.SelectMode(Mode::DedicatedServer);
    EXPECT_FALSE(form.ListBox1.enabled);
    EXPECT_EQ(form.ListBox1.color, frontend::kGrey);
    EXPECT_EQ(form.ListBox1.itemIndex, -1);
    EXPECT_FALSE(form.EditNick.enabled);
    EXPECT_EQ(form.EditNick.color, frontend::kGrey);

    form.SelectMode(Mode::LocalServer);
    EXPECT_FALSE(form.ListBox1.enabled);
    EXPECT_EQ(form.ListBox1.color, frontend::kGrey);
    EXPECT_TRUE(form.EditNick.enabled);
    EXPECT_EQ(form.EditNick.color, frontend::kNavy);

    // No list files exist here, so the entries are put in by hand; without them there would be
    // nothing for the join mode to select.
    form.ListBox1.items = {"A", "B"};
    form.SelectMode(Mode::SelectServer);
    EXPECT_TRUE(form.ListBox1.enabled);
    EXPECT_EQ(form.ListBox1.color, frontend::kNavy);
    EXPECT_EQ(form.ListBox1.itemIndex, 0);
    // A click on the button already checked changes nothing.
    form.ListBox1.itemIndex = 1;
    form.SelectMode(Mode::SelectServer);
    EXPECT_EQ(form.ListBox1.itemIndex, 1);
}

TEST_F(FormFixture, StartGameWritesTheConfigurationForEachMode) {
    struct Case {
        Mode mode;
        std::string nick;
        bool server, client;
        std::string cfg;
    };
    const Case cases[] = {
        {Mode::DedicatedServer, "ignored", true, false, "\r\n\r\n"},
        {Mode::LocalServer, "Ace", true, true, "127.0.0.1\r\nAce\r\n"},
        {Mode::LocalServer, "   ", true, true, "127.0.0.1\r\n   \r\n"},  // blanks are a name too
        {Mode::SelectServer, "J\xC3\xB6rg", false, true, "10.0.0.2\r\nJ\xF6rg\r\n"},
    };
    for (const auto& c : cases) {
        fetest::Layout lay;
        fetest::FakeHost h(lay.bin);
        TForm1 f(h);
        fetest::WriteBytes(lay.names(), "Home\r\nClub\r\n");
        fetest::WriteBytes(lay.ips(), "10.0.0.1\r\n10.0.0.2\r\n");
        f.FormCreate();
        f.SelectMode(c.mode);
        // Has to follow SelectMode and FormCreate, which select the first server; index 1 then
        // proves that the address comes from the selection.
        if (c.mode == Mode::SelectServer) f.ListBox1.itemIndex = 1;
        f.EditNick.text = c.nick;
        f.ButtonStartGameClick();
        SCOPED_TRACE(c.cfg);
        EXPECT_TRUE(h.messages.empty());
        EXPECT_EQ(h.terminates, 1);
        EXPECT_EQ(fetest::ReadBytes(lay.cfg()), c.cfg);
        EXPECT_EQ(f.StartServer, c.server);
        EXPECT_EQ(f.StartClient, c.client);

        f.FormDestroy();
        std::vector<std::pair<std::string, std::string>> plan;
        // Order counts in the comparison: the server comes before the client. The server runs with
        // Bin as its working folder, the client with the game folder.
        if (c.server) plan.emplace_back(lay.game + "/VoltrixGameServer", lay.bin);
        if (c.client) plan.emplace_back(lay.game + "/Voltrix", lay.game);
        EXPECT_EQ(h.starts, plan);
    }
}

TEST_F(FormFixture, MissedSomethingStartsNothingAndWritesNothing) {
    struct Case {
        const char* what;
        Mode mode;
        std::string names, ips, nick;
        // Runs after the mode and nickname are set and just before the start click; null means
        // that the case needs no further steps.
        void (*prepare)(TForm1&);
    };
    const Case cases[] = {
        {"local without nickname", Mode::LocalServer, "", "", "", nullptr},
        {"join without nickname", Mode::SelectServer, "Home\r\n", "10.0.0.1\r\n", "", nullptr},
        {"join with an empty list", Mode::SelectServer, "", "", "Ace", nullptr},
        {"join with the name's address missing", Mode::SelectServer, "Home\r\nClub\r\n", "10.0.0.1\r\n", "Ace",
         [](TForm1& f) { f.ListBox1.itemIndex = 1; }},
        {"join after delete and add, nothing selected", Mode::SelectServer, "Home\r\n", "10.0.0.1\r\n", "Ace",
         [](TForm1& f) {
             // Deleting clears the selection, and adding a server does not select it. One complete
             // pair is in the lists, yet the start is refused because the index is still -1.
             f.ButtonDeleteClick();
             f.ButtonAddServerClick();
             f.Form2.EditName.text = "New";
             f.Form2.EditIP.text = "10.0.0.9";
             f.Form2.ButtonAddClick();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fetest::Layout lay;
        fetest::FakeHost h(lay.bin);
        TForm1 f(h);
        fetest::WriteBytes(lay.names(), c.names);
        fetest::WriteBytes(lay.ips(), c.ips);
        f.FormCreate();
        f.SelectMode(c.mode);
        f.EditNick.text = c.nick;
        if (c.prepare) c.prepare(f);
        f.ButtonStartGameClick();
        // Exactly one message, so the preparing steps must not have raised any of their own.
        ASSERT_EQ(h.messages.size(), 1u);
        EXPECT_EQ(h.messages[0], frontend::kMissedSomething);
        EXPECT_FALSE(f.StartServer || f.StartClient);
        EXPECT_EQ(h.terminates, 0);
        EXPECT_FALSE(std::filesystem::exists(lay.cfg()));
        // A later Exit starts nothing.
        f.ButtonExitClick();
        f.FormDestroy();
        EXPECT_TRUE(h.starts.empty());
    }
}

TEST_F(FormFixture, ConfigurationThatCannotBeWrittenStartsNothing) {
    form.FormCreate();
    form.SelectMode(Mode::LocalServer);
    form.EditNick.text = "Ace";
    // Blocks the temporary file of the configuration, so the save fails although mode and nickname
    // are complete. Both start flags must then be false, or closing the form later could launch
    // programs without a configuration.
    std::filesystem::create_directory(l.cfg() + ".tmp");
    form.ButtonStartGameClick();
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find("Voltrix.cfg"), std::string::npos);
    EXPECT_FALSE(form.StartServer || form.StartClient);
    EXPECT_EQ(host.terminates, 0);
    form.ButtonExitClick();
    form.FormDestroy();
    EXPECT_TRUE(host.starts.empty());
}

// Three showings of the dialog: a complete pair, a half-filled one and a cancelled one. Only the
// first may reach the files. The half-filled one brings a message and still closes the dialog, and
// the address may be a host name as well as numbers.
TEST_F(FormFixture, AddServerDialogAppendsPairsAndExitSavesThem) {
    WriteLists("Home\r\n", "10.0.0.1\r\n");
    form.FormCreate();
    form.ButtonAddServerClick();
    EXPECT_TRUE(form.Form2.Visible);
    form.Form2.EditName.text = "Club";
    form.Form2.EditIP.text = "club.example";
    form.Form2.ButtonAddClick();
    EXPECT_FALSE(form.Form2.Visible);

    // Each showing starts with empty fields; one empty field adds nothing.
    form.ButtonAddServerClick();
    EXPECT_EQ(form.Form2.EditName.text, "");
    form.Form2.EditName.text = "Half";
    form.Form2.ButtonAddClick();
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "Some of the edit-fields was empty.");
    EXPECT_FALSE(form.Form2.Visible);

    form.ButtonAddServerClick();
    form.Form2.EditName.text = "Gone";
    form.Form2.EditIP.text = "1.2.3.4";
    form.Form2.ButtonCancelClick();
    EXPECT_FALSE(form.Form2.Visible);

    form.ButtonExitClick();
    EXPECT_EQ(host.terminates, 1);
    form.FormDestroy();
    EXPECT_EQ(fetest::ReadBytes(l.names()), "Home\r\nClub\r\n");
    EXPECT_EQ(fetest::ReadBytes(l.ips()), "10.0.0.1\r\nclub.example\r\n");
    EXPECT_TRUE(host.starts.empty());
}

// Home is selected after FormCreate, yet Club goes as well: the button clears both lists whatever
// the selection is. The files are checked after FormDestroy, which saves the empty lists.
TEST_F(FormFixture, DeleteEmptiesBothListsAndTheFiles) {
    WriteLists("Home\r\nClub\r\n", "10.0.0.1\r\n10.0.0.2\r\n");
    form.FormCreate();
    form.ButtonDeleteClick();
    EXPECT_TRUE(form.ListBox1.items.empty());
    EXPECT_TRUE(form.ListBox2.items.empty());
    EXPECT_EQ(form.ListBox1.itemIndex, -1);
    form.FormDestroy();
    EXPECT_EQ(fetest::ReadBytes(l.names()), "");
    EXPECT_EQ(fetest::ReadBytes(l.ips()), "");
}

// With no address the fixed text stays and nothing follows it, in the label as on the clipboard.
TEST(FormAddress, ClipboardAndLabelCarryTheAddressOrNothing) {
    for (const std::string addr : {"10.1.2.3", ""}) {
        fetest::Layout l;
        fetest::FakeHost host(l.bin, addr);
        TForm1 form(host);
        form.FormCreate();
        form.Button1Click();
        EXPECT_EQ(form.LabelIPAddress, "Your IP-Address: " + addr);
        EXPECT_EQ(host.clipboard, "My IP-Address: " + addr);
    }
}

// The chain runs first, v6, last. The IPv6 entry in the middle has to be skipped without ending
// the search, and the later of the two IPv4 entries wins.
TEST(FormAddress, TheLastIPv4AddressOfTheHostsListIsShown) {
    sockaddr_in a{}, b{};
    sockaddr_in6 six{};
    a.sin_family = b.sin_family = AF_INET;
    inet_pton(AF_INET, "10.0.0.1", &a.sin_addr);
    inet_pton(AF_INET, "192.168.4.20", &b.sin_addr);
    six.sin6_family = AF_INET6;
    addrinfo last{}, v6{}, first{};
    first.ai_family = AF_INET;
    first.ai_addr = reinterpret_cast<sockaddr*>(&a);
    first.ai_next = &v6;
    v6.ai_family = AF_INET6;
    v6.ai_addr = reinterpret_cast<sockaddr*>(&six);
    v6.ai_next = &last;
    last.ai_family = AF_INET;
    last.ai_addr = reinterpret_cast<sockaddr*>(&b);
    EXPECT_EQ(frontend::LastIPv4Address(&first), "192.168.4.20");
    last.ai_family = AF_INET6;  // no IPv4 after the first: the first
    EXPECT_EQ(frontend::LastIPv4Address(&first), "10.0.0.1");
    EXPECT_EQ(frontend::LastIPv4Address(nullptr), "");
}

// The address depends on the machine, so only its form is checked: digits and exactly three dots,
// as in 10.0.0.1. An empty result is allowed and skips the test.
TEST(FormAddress, LocalAddressIsDottedIPv4OrEmpty) {
    const std::string a = frontend::GetLocalIPAddress();
    if (a.empty()) GTEST_SKIP() << "this machine's host name does not resolve";
    int dots = 0;
    for (char c : a) {
        if (c == '.')
            ++dots;
        else
            EXPECT_TRUE(c >= '0' && c <= '9') << a;
    }
    EXPECT_EQ(dots, 3) << a;
}
