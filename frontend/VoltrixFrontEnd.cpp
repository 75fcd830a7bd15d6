#include "frontend/VoltrixFrontEnd.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frontend/ListFiles.h"
#include "platform/paths.h"
#include "platform/process/Process.h"

namespace frontend {

std::string FrontEndHost::ProgramDir() {
    return plat::ExecutableDir();
}

std::string FrontEndHost::LocalAddress() {
    return GetLocalIPAddress();
}

void FrontEndHost::StartProgram(const std::string& path, const std::string& workDir) {
    std::string error;
    if (!plat::StartProgram(path, plat::StartOptions{workDir, {}}, nullptr, &error))
        std::fprintf(stderr, "VoltrixMain: %s\n", error.c_str());
}

std::string GetLocalIPAddress() {
    char name[64];
    if (gethostname(name, sizeof name) != 0) return {};
    name[sizeof name - 1] = 0;  // a name that filled the buffer comes without its end
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0) return {};
    std::string result = LastIPv4Address(list);
    freeaddrinfo(list);
    return result;
}

std::string LastIPv4Address(const addrinfo* list) {
    std::string result;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr) continue;
        char text[INET_ADDRSTRLEN];
        const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) result = text;  // the last one wins
    }
    return result;
}

// ---- add-server dialog ----

void TForm2::ShowModal() {
    Visible = true;
    FormShow();
}

void TForm2::FormShow() {
    EditName.text.clear();
    EditIP.text.clear();
}

void TForm2::ButtonAddClick() {
    if (!EditName.text.empty() && !EditIP.text.empty()) {
        owner_.ListBox1.items.push_back(EditName.text);
        owner_.ListBox2.items.push_back(EditIP.text);
    } else {
        owner_.Host().ShowMessage(kEditFieldsEmpty);
    }
    Visible = false;
}

void TForm2::ButtonCancelClick() {
    Visible = false;
}

// ---- main form ----

TForm1::TForm1(FrontEndHost& host) : Form2(*this), host_(host) {
    EditNick.color = kNavy;
    ListBox1.color = kNavy;
}

void TForm1::SelectMode(Mode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    switch (mode) {
        case Mode::DedicatedServer:
            RadioButtonDedicatedServerClick();
            break;
        case Mode::LocalServer:
            RadioButtonLocalServerClick();
            break;
        case Mode::SelectServer:
            RadioButtonSelectServerClick();
            break;
        case Mode::None:
            break;
    }
}

void TForm1::FormCreate() {
    host_.SetApplicationTitle(kApplicationTitle);
    host_.ShowIntro();
    LabelIPAddress = "Your IP-Address: " + host_.LocalAddress();
    StartServer = false;
    StartClient = false;
    SelectMode(Mode::LocalServer);
    BaseDir = host_.ProgramDir();
    if (BaseDir.empty() || BaseDir.back() != '/') BaseDir += '/';
    AnimateHarvaneActive = true;

    // Without music the launcher works as well; the lists below must load in any case, since they are
    // written back at every closing.
    std::string error;
    if (!host_.Music().OpenAndPlay(BaseDir + kMusicFile, &error))
        std::fprintf(stderr, "VoltrixMain: no music: %s\n", error.c_str());

    LoadLists();
    SelectMode(Mode::SelectServer);
}

void TForm1::LoadLists() {
    struct Item {
        const char* file;
        ListBoxState* list;
        bool* unreadable;
    };
    for (const Item& it :
         {Item{kServerNamesFile, &ListBox1, &namesUnreadable_}, Item{kServerIPsFile, &ListBox2, &ipsUnreadable_}}) {
        std::string error;
        const ReadResult r = ReadListFile(BaseDir + it.file, &it.list->items, &error);
        *it.unreadable = r == ReadResult::Failed;
        if (r == ReadResult::Failed) host_.ShowMessage(error + " The server list will not be saved.");
    }
    // Names and addresses are one list, entry by entry: writing one file without the other would pair
    // every later name with another server's address.
    listsUnsaved_ = namesUnreadable_ || ipsUnreadable_;
    // Lists of different lengths (one file lost or edited by hand) are padded, so that a server added
    // now gets its name and its address at the same place.
    const size_t n = std::max(ListBox1.items.size(), ListBox2.items.size());
    ListBox1.items.resize(n);
    ListBox2.items.resize(n);
}

void TForm1::MPlayerPlayEnd() {
    host_.Music().Play();
}

void TForm1::RadioButtonDedicatedServerClick() {
    ListBox1.itemIndex = -1;
    ListBox1.enabled = false;
    ListBox1.color = kGrey;
    EditNick.enabled = false;
    EditNick.color = kGrey;
}

void TForm1::RadioButtonLocalServerClick() {
    ListBox1.itemIndex = -1;
    ListBox1.enabled = false;
    ListBox1.color = kGrey;
    EditNick.enabled = true;
    EditNick.color = kNavy;
}

void TForm1::RadioButtonSelectServerClick() {
    ListBox1.enabled = true;
    ListBox1.color = kNavy;
    ListBox1.itemIndex = ListBox1.items.empty() ? -1 : 0;
    EditNick.enabled = true;
    EditNick.color = kNavy;
}

void TForm1::ButtonStartGameClick() {
    bool server = true;
    bool client = true;
    std::string address;
    std::string nickname;
    bool ok = true;
    if (mode_ == Mode::DedicatedServer) {
        client = false;
    } else if (mode_ == Mode::LocalServer) {
        address = kLocalServerAddress;
        ok = !EditNick.text.empty();
        nickname = EditNick.text;
    } else if (mode_ == Mode::SelectServer) {
        server = false;
        ok = !EditNick.text.empty();
        nickname = EditNick.text;
        const int i = ListBox1.itemIndex;
        if (!ListBox1.items.empty() && i >= 0 && i < static_cast<int>(ListBox1.items.size()) &&
            i < static_cast<int>(ListBox2.items.size()))
            address = ListBox2.items[static_cast<size_t>(i)];
        ok = ok && !address.empty();
    }
    StartServer = false;
    StartClient = false;
    if (!ok) {
        host_.ShowMessage(kMissedSomething);
        return;
    }
    // The flags follow the written file: a configuration that could not be written starts nothing.
    const std::vector<std::string> listBox3{address, nickname};
    std::string error;
    if (!WriteListFile(BaseDir + kClientConfigFile, listBox3, &error)) {
        host_.ShowMessage(error);
        return;
    }
    StartServer = server;
    StartClient = client;
    host_.Terminate();
}

void TForm1::ButtonExitClick() {
    host_.Terminate();
}

void TForm1::ButtonAddServerClick() {
    Form2.ShowModal();
}

void TForm1::ButtonDeleteClick() {
    ListBox1.items.clear();
    ListBox1.itemIndex = -1;
    ListBox2.items.clear();
    ListBox2.itemIndex = -1;
}

void TForm1::Button1Click() {
    host_.SetClipboardText("My IP-Address: " + host_.LocalAddress());
}

void TForm1::SaveList(const char* relPath, const ListBoxState& list, bool unreadable) {
    // A list that could not be read at start is not known to us; writing ours would wipe it.
    if (unreadable) return;
    std::string error;
    if (!WriteListFile(BaseDir + relPath, list.items, &error)) std::fprintf(stderr, "VoltrixMain: %s\n", error.c_str());
}

void TForm1::PreparationsForClosing() {
    host_.Music().Close();
    if (BaseDir.empty()) return;  // never created: there is nothing of ours to save
    const std::string configDir = plat::AbsoluteNativePath(BaseDir + "../Config");
    if (mkdir(configDir.c_str(), 0755) != 0 && errno != EEXIST)
        std::fprintf(stderr, "VoltrixMain: cannot make %s: %s\n", configDir.c_str(), std::strerror(errno));
    SaveList(kServerNamesFile, ListBox1, listsUnsaved_);
    SaveList(kServerIPsFile, ListBox2, listsUnsaved_);
}

void TForm1::FormDestroy() {
    // The programs start even when a list could not be saved.
    PreparationsForClosing();
    if (StartServer) host_.StartProgram(plat::AbsoluteNativePath(BaseDir + kServerProgram), plat::AbsoluteNativePath(BaseDir));
    if (StartClient)
        host_.StartProgram(plat::AbsoluteNativePath(BaseDir + kClientProgram), plat::AbsoluteNativePath(BaseDir + "../.."));
}

}  // namespace frontend
