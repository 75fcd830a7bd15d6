// The launcher's main form and its add-server dialog, as state and event handlers. The window code
// (FrontEndApp) draws this state and calls the handlers; tests call them directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct addrinfo;

namespace frontend {

inline constexpr const char* kApplicationTitle = "Voltrix - Front End";
inline constexpr const char* kMissedSomething =
    "You have missed something. Check all options and try again.\n\rHave you remembered to enter a NickName?";
inline constexpr const char* kEditFieldsEmpty = "Some of the edit-fields was empty.";
inline constexpr const char* kLocalServerAddress = "127.0.0.1";

// Paths relative to the launcher's own folder.
inline constexpr const char* kServerNamesFile = "../Config/ServerNames.cfg";
inline constexpr const char* kServerIPsFile = "../Config/ServerIPs.cfg";
inline constexpr const char* kClientConfigFile = "../../Voltrix.cfg";
inline constexpr const char* kMusicFile = "../Music/FrontEndMusic.mp3";
inline constexpr const char* kIntroVideoFile = "../CutScene/CutScene.avi";
inline constexpr const char* kServerProgram = "../../VoltrixGameServer";
inline constexpr const char* kClientProgram = "../../Voltrix";

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kNavy{0, 0, 128};
inline constexpr Rgb kAqua{0, 255, 255};
inline constexpr Rgb kGrey{100, 100, 100};
inline constexpr Rgb kSilver{192, 192, 192};
inline constexpr Rgb kMaroon{128, 0, 0};

// The background music as the main form drives it.
class MusicPlayer {
public:
    virtual ~MusicPlayer() = default;
    // Opens the file and starts it; false with a reason when it cannot play.
    virtual bool OpenAndPlay(const std::string& path, std::string* error) = 0;
    // Plays the opened file again from its start.
    virtual void Play() = 0;
    // Stops and lets go of the sound device.
    virtual void Close() = 0;
    // True once when the opened file has played to its end (the main loop asks every pass).
    virtual bool PollPlayEnd() { return false; }
};

// Everything the forms do outside themselves. The program's host talks to SDL and the system; tests
// record the calls. The defaults are the real system ones where no window is involved.
class FrontEndHost {
public:
    virtual ~FrontEndHost() = default;
    virtual void SetApplicationTitle(const std::string& /*title*/) {}
    // Creates the intro form, shows it modally and frees it when it closes.
    virtual void ShowIntro() {}
    // The folder of the launcher's program file.
    virtual std::string ProgramDir();
    // The PC's own address as dotted text, or empty.
    virtual std::string LocalAddress();
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void SetClipboardText(const std::string& text) = 0;
    virtual MusicPlayer& Music() = 0;
    // Starts a program by path without arguments and without waiting; failures are not reported.
    virtual void StartProgram(const std::string& path, const std::string& workDir);
    // Ends the application's message loop.
    virtual void Terminate() = 0;
};

struct ListBoxState {
    std::vector<std::string> items;
    int itemIndex = -1;  // -1: nothing selected
    bool enabled = true;
    Rgb color = kNavy;
};

struct EditState {
    std::string text;
    bool enabled = true;
    Rgb color = kNavy;
};

enum class Mode { None, DedicatedServer, LocalServer, SelectServer };

class TForm1;

// The add-server dialog.
class TForm2 {
public:
    explicit TForm2(TForm1& owner) : owner_(owner) {}

    EditState EditName;
    EditState EditIP;
    bool Visible = false;

    void ShowModal();  // makes it visible and runs FormShow
    void FormShow();
    void ButtonAddClick();
    void ButtonCancelClick();

private:
    TForm1& owner_;
};

// The main form.
class TForm1 {
public:
    explicit TForm1(FrontEndHost& host);

    // Controls that hold state.
    ListBoxState ListBox1;  // server names, shown
    ListBoxState ListBox2;  // server addresses, never shown
    EditState EditNick;
    std::string LabelIPAddress;
    bool AnimateHarvaneActive = false;
    TForm2 Form2;

    // Unit state.
    std::string BaseDir;  // with a trailing '/'
    bool StartServer = false;
    bool StartClient = false;

    Mode CheckedMode() const { return mode_; }
    // Checks a radio button as a click or the code would; its handler runs when its state changes.
    void SelectMode(Mode mode);

    void FormCreate();
    void FormDestroy();
    void PreparationsForClosing();
    void MPlayerPlayEnd();

    void RadioButtonDedicatedServerClick();
    void RadioButtonLocalServerClick();
    void RadioButtonSelectServerClick();
    void ButtonStartGameClick();
    void ButtonExitClick();
    void ButtonAddServerClick();
    void ButtonDeleteClick();
    void Button1Click();

    FrontEndHost& Host() { return host_; }
    // Whether a list file could not be read at start; such a file is left as it is at closing.
    bool NamesUnreadable() const { return namesUnreadable_; }
    bool IPsUnreadable() const { return ipsUnreadable_; }

private:
    void LoadLists();
    void SaveList(const char* relPath, const ListBoxState& list, bool unreadable);

    FrontEndHost& host_;
    Mode mode_ = Mode::None;
    bool namesUnreadable_ = false;
    bool ipsUnreadable_ = false;
    bool listsUnsaved_ = false;  // either list could not be read: neither is written
};

// The PC's own address: the host name looked up for IPv4, the last listed address, or "".
std::string GetLocalIPAddress();
// The last IPv4 address of a resolver's list, as text; empty when it holds none.
std::string LastIPv4Address(const addrinfo* list);

}  // namespace frontend
