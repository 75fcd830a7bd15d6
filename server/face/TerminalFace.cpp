// The terminal face: a title, the log pane with the newest lines, the administrator's line.
#include <langinfo.h>
#include <ncurses.h>

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/text.h"
#include "server/face/Faces.h"

namespace {

// Encodes one code point as UTF-8, the form AdminLineModel is fed here. For example 0xE9 gives C3
// A9 and 0x20AC gives E2 82 AC. From 0x10000 up no branch matches and the result is empty.
std::string WideToUtf8(wint_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// Everything the terminal sees goes through one thread of its own, so a stalled terminal (a
// paused pager, a lost SSH link) never holds up the main loop: log lines wait in a bounded queue,
// past which the newest are dropped and their number shown once the terminal moves again.
class Screen {
public:
    static constexpr size_t kMaxWaiting = 4096;

    explicit Screen(const std::atomic<bool>& quit) : quit_(quit) {}

    // Runs on the caller's thread before Run() starts; after that the curses calls belong to
    // Run()'s thread. On false nothing has been started, and OpenTerminalFace turns it into
    // nullptr so another face can be tried.
    bool Open() {
        // Must come before nl_langinfo and newterm: both go by the current locale, which is plain
        // "C" until this call.
        std::setlocale(LC_ALL, "");
        utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
        // newterm reports failure with a null pointer, where initscr would end the program.
        screen_ = newterm(nullptr, stdout, stdin);
        if (!screen_) return false;
        set_term(screen_);
        cbreak();  // Ctrl+C still raises its signal
        noecho();
        keypad(stdscr, TRUE);
        // Makes wget_wch return ERR at once when no key is waiting, which is what ends the loop in
        // ReadKeys().
        nodelay(stdscr, TRUE);
        if (has_colors()) {
            start_color();
            use_default_colors();
            init_pair(1, COLOR_WHITE, COLOR_BLUE);
            init_pair(2, COLOR_WHITE, COLOR_RED);
        }
        Draw();
        return true;
    }

    // Any thread.
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (incoming_.size() >= kMaxWaiting) {
            // No wake-up is needed: lines are dropped only while the queue is full, so the
            // condition Run() waits on already holds.
            ++dropped_;
            return;
        }
        incoming_.push_back(line);
        cv_.notify_one();
    }
    // Hands over the lines entered since the last call, oldest first. With a null out they are
    // discarded.
    void TakeSubmitted(std::vector<std::string>* out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (out)
            for (auto& l : submitted_) out->push_back(std::move(l));
        submitted_.clear();
    }
    // Shows the box until Enter (or quit); the caller waits, as for a message box.
    void ShowBox(const ServerMessage& msg) {
        std::unique_lock<std::mutex> lock(mutex_);
        // boxOpen_ is the caller's request and boxShown_ the thread's mark that it has picked it
        // up; RunBox() clears both together, which releases the wait below. That wait goes in
        // slices of 100 ms because setting quit_ notifies nobody.
        box_ = msg;
        boxOpen_ = true;
        cv_.notify_one();
        while (boxOpen_ && !stop_ && !quit_.load()) boxDone_.wait_for(lock, std::chrono::milliseconds(100));
    }
    // Asks the thread to end; true once it has (and the terminal is restored).
    bool Stop(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        stop_ = true;
        cv_.notify_one();
        boxDone_.notify_all();
        return finished_cv_.wait_for(lock, limit, [this] { return finished_; });
    }

    // The screen thread's loop: take shared state under the lock, then release it before touching
    // the terminal. Add() and TakeSubmitted() therefore never wait for terminal output, only for
    // short copying.
    void Run() {
        for (;;) {
            bool boxWanted = false;
            ServerMessage box;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // The 10 ms limit is also the keyboard's polling period, as a key press does not
                // signal cv_.
                cv_.wait_for(lock, std::chrono::milliseconds(10),
                             [this] { return stop_ || !incoming_.empty() || (boxOpen_ && !boxShown_); });
                if (stop_) break;
                for (auto& l : incoming_) log_.Add(l);
                if (!incoming_.empty()) dirty_ = true;
                incoming_.clear();
                // Added after the queued lines because the dropped ones were newer than those.
                if (dropped_ > 0) {
                    log_.Add("(" + std::to_string(dropped_) + " log lines dropped: the terminal was too slow)");
                    dropped_ = 0;
                    dirty_ = true;
                }
                if (boxOpen_ && !boxShown_) {
                    boxWanted = true;
                    // Copied so that RunBox() can draw it without holding the mutex.
                    box = box_;
                    boxShown_ = true;
                }
            }
            if (boxWanted) RunBox(box);
            ReadKeys();
            if (dirty_) Draw();
        }
        if (screen_) {
            // The terminal is restored before finished_ is set, so a true result from Stop() means
            // the shell's screen is back.
            endwin();
            delscreen(screen_);
            screen_ = nullptr;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        finished_cv_.notify_all();
    }

private:
    void ReadKeys() {
        wint_t ch;
        int r;
        while ((r = wget_wch(stdscr, &ch)) != ERR) {
            dirty_ = true;
            // KEY_CODE_YES marks a function key, whose code must not be taken for a character.
            // Enter and Backspace can arrive either way, depending on the terminal, so both forms
            // are handled.
            if (r == KEY_CODE_YES) {
                if (ch == KEY_ENTER)
                    Submit();
                else if (ch == KEY_BACKSPACE)
                    line_.Backspace();
                continue;  // KEY_RESIZE and the rest just redraw
            }
            if (ch == '\n' || ch == '\r')
                Submit();
            else if (ch == 127 || ch == 8)
                line_.Backspace();
            else if (ch == 21)
                line_.Clear();  // Ctrl+U
            else if (ch >= 0x20)
                line_.Type(WideToUtf8(ch));
        }
    }

    void RunBox(const ServerMessage& msg) {
        // Six columns go to borders and margins: a 30-byte text on 80 columns gives min(76, 36) =
        // 36, centred from column 22. Short texts are widened to 20, or to the whole terminal if
        // that is narrower.
        int w = std::min(COLS - 4, static_cast<int>(std::max(msg.text.size(), msg.caption.size())) + 6);
        if (w < 20) w = std::min(COLS, 20);
        int h = 6;
        WINDOW* win = newwin(h, w, std::max(0, (LINES - h) / 2), std::max(0, (COLS - w) / 2));
        // Without a window the box counts as dismissed at once, so ShowBox() does not keep
        // waiting.
        if (win) {
            if (has_colors()) wbkgd(win, COLOR_PAIR(2));
            DrawBox(win, msg);
            // Modal until Enter, as a message box is; a signal to stop still ends it.
            nodelay(stdscr, FALSE);
            // getch now gives up after 100 ms, so quit_ and stop_ are looked at even when no key
            // comes.
            timeout(100);
            for (;;) {
                int c = getch();
                if (c == '\n' || c == '\r' || c == KEY_ENTER || quit_.load() || Stopping()) break;
            }
            nodelay(stdscr, TRUE);
            delwin(win);
        }
        // The box covered part of the pane, so the whole screen has to be drawn again.
        dirty_ = true;
        std::lock_guard<std::mutex> lock(mutex_);
        boxOpen_ = boxShown_ = false;
        boxDone_.notify_all();
    }

    // Takes the mutex itself, so it must not be called with the mutex held.
    bool Stopping() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stop_;
    }

    void DrawBox(WINDOW* win, const ServerMessage& m) {
        werase(win);
        box(win, 0, 0);
        mvwaddnstr(win, 0, 2, Show(" " + m.caption + " ").c_str(), getmaxx(win) - 4);
        // Starting at column 3 and stopping after width - 6 bytes keeps the text off the right
        // border.
        mvwaddnstr(win, 2, 3, Show(m.text).c_str(), getmaxx(win) - 6);
        mvwaddnstr(win, 4, 3, "Press Enter", getmaxx(win) - 6);
        wrefresh(win);
    }

    void Submit() {
        std::string ansi = line_.Submit();
        // An empty result is not passed on, so Enter on an empty line sends nothing.
        if (ansi.empty()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        submitted_.push_back(ansi);
    }

    // Windows-1252 text for this terminal: control characters replaced, UTF-8 where it is spoken.
    std::string Show(const std::string& ansi) const {
        std::string safe = plat::ReplaceControlChars(ansi);
        if (utf8_) return plat::Cp1252ToUtf8(safe);
        // One '?' per byte keeps one column per character: 0xE9 shows as '?' here, but as C3 A9 on
        // a UTF-8 terminal.
        for (char& c : safe)
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
        return safe;
    }

    void Draw() {
        dirty_ = false;
        erase();
        int rows = LINES, cols = COLS;
        // Too small for the layout, so the screen is left blank until a resize brings another
        // redraw.
        if (rows < 4 || cols < 10) {
            refresh();
            return;
        }
        if (has_colors()) attron(COLOR_PAIR(1));
        attron(A_BOLD);
        mvhline(0, 0, ' ', cols);
        const char* title = "Voltrix Game Server";
        mvaddstr(0, std::max(0, (cols - static_cast<int>(std::strlen(title))) / 2), title);
        const char* hint = "Ctrl+C quits";
        if (cols > 40) mvaddstr(0, cols - static_cast<int>(std::strlen(hint)) - 1, hint);
        attroff(A_BOLD);
        if (has_colors()) attroff(COLOR_PAIR(1));
        int paneRows = rows - 3;
        const auto& lines = log_.lines();
        size_t first = lines.size() > static_cast<size_t>(paneRows) ? lines.size() - paneRows : 0;
        int y = 1;
        for (size_t i = first; i < lines.size(); ++i, ++y) mvaddnstr(y, 0, Show(lines[i]).c_str(), cols);
        mvhline(rows - 2, 0, ACS_HLINE, cols);
        // The edited line is UTF-8 while Show() expects Windows-1252, hence the conversion for
        // other terminals.
        std::string input = "> " + (utf8_ ? line_.text() : Show(plat::Utf8ToCp1252(line_.text())));
        // Show the end of a line longer than the terminal.
        int visible = cols - 1;
        // Counts characters, not bytes, by leaving out UTF-8 continuation bytes (10xxxxxx). With
        // 80 columns 79 are used, so 85 characters skip the first 6, the "> " prompt among them;
        // the loop below steps over whole characters.
        size_t chars = 0;
        for (unsigned char c : input)
            if ((c & 0xC0) != 0x80) ++chars;
        size_t skip = chars > static_cast<size_t>(visible) ? chars - visible : 0;
        size_t pos = 0;
        while (skip > 0 && pos < input.size()) {
            ++pos;
            while (pos < input.size() && (static_cast<unsigned char>(input[pos]) & 0xC0) == 0x80) ++pos;
            --skip;
        }
        mvaddstr(rows - 1, 0, input.c_str() + pos);
        refresh();
    }

    // A reference: the flag must outlive the screen thread, which may itself outlive the face.
    const std::atomic<bool>& quit_;
    // The screen thread's own.
    SCREEN* screen_ = nullptr;
    bool utf8_ = false;
    bool dirty_ = true;
    ServerLogModel log_;
    AdminLineModel line_;
    // Shared, under mutex_.
    std::mutex mutex_;
    std::condition_variable cv_, boxDone_, finished_cv_;
    std::deque<std::string> incoming_;
    std::vector<std::string> submitted_;
    uint64_t dropped_ = 0;
    ServerMessage box_;
    bool boxOpen_ = false, boxShown_ = false, stop_ = false, finished_ = false;
};

// Passes the calls of the main loop on to a Screen it shares with the detached thread.
class TerminalFace : public IServerFace {
public:
    explicit TerminalFace(const std::atomic<bool>& quit) : screen_(std::make_shared<Screen>(quit)) {}
    ~TerminalFace() override {
        // If Open() failed there is no thread to set finished_, and Stop() would wait out its full
        // limit.
        if (!started_) return;
        // A terminal that never moves again keeps its thread; it holds the screen itself.
        if (!screen_->Stop(std::chrono::milliseconds(500))) return;
    }

    bool Open() {
        if (!screen_->Open()) return false;
        // The thread's own shared_ptr keeps the Screen alive after the face is gone.
        std::thread([s = screen_] { s->Run(); }).detach();
        started_ = true;
        return true;
    }

    const char* name() const override { return "terminal"; }
    void AddLogLine(const std::string& line) override { screen_->Add(line); }
    void Poll(std::vector<std::string>* adminLines, bool*) override { screen_->TakeSubmitted(adminLines); }
    void ShowMessageBox(const ServerMessage& msg) override {
        // Logged first, so the message is still in the pane once the box is closed.
        AddLogLine(msg.caption + ": " + msg.text);
        screen_->ShowBox(msg);
    }

private:
    std::shared_ptr<Screen> screen_;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<IServerFace> OpenTerminalFace(const std::atomic<bool>& quit) {
    auto face = std::make_unique<TerminalFace>(quit);
    if (!face->Open()) return nullptr;
    return face;
}
