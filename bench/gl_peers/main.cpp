// Input latency and frame time of Vesk's OpenGL path beside two GPU-drawn peer terminals, in one
// X display, all with Mesa's software rasteriser, the same font and the same 120 x 40 grid.
//
// Keys go in through XTEST; XDamage on each terminal's window tells when its pixels changed.
// - Input latency: key press to the first damage, the child being an echoing `cat` on a raw tty.
// - Frame time: key press to the damage after which the last cell shows the colour the child
//   repainted every cell with for that key (read back with xcb_get_image).
// Median and p95 of the samples, and Vesk's ratio to each peer. `make bench-gl-peers` installs
// the peers and runs this under Xvfb.

#include "TerminalRendering/TerminalFont.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Session copies this environment and adds its own entries before it starts a terminal.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
// Shared by the child, which paints this grid, and by the sizing of Vesk's window. The peers'
// command lines in main repeat 120 and 40 as text, so a change here has to be made there too.
constexpr int columns = 120, rows = 40;

// The colour of every cell after the child's n-th repaint.
std::uint32_t repaintColor(unsigned n) {
    // Each channel stays within 30 to 229. For n = 0 the sums are 40, 90 and 150, giving 70, 120
    // and 180, or 0x4678B4. Since 67 and 200 share no factor, red takes 200 different values
    // before it repeats, so a cell still showing the previous repaint cannot pass for the new one.
    const unsigned r = (n * 67 + 40) % 200 + 30, g = (n * 131 + 90) % 200 + 30, b = (n * 29 + 150) % 200 + 30;
    return (r << 16) | (g << 8) | b;
}

// --- the child programs, run inside each terminal -------------------------------------------

int runChild(const std::string &mode) {
    // Raw mode turns off the tty's own echo and line buffering. Without it the kernel would answer
    // the key before the child does, and read would wait for a whole line.
    termios raw{};
    if (tcgetattr(0, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(0, TCSANOW, &raw);
    }
    // The frame goes out as one string of spaces on a coloured background, for n = 0 with
    // "48;2;70;120;180". The cursor is hidden first so that it cannot cover a cell whose colour is
    // sampled.
    const auto repaint = [](unsigned n) {
        const std::uint32_t c = repaintColor(n);
        std::string out = "\x1b[?25l\x1b[H\x1b[48;2;" + std::to_string(c >> 16) + ";" + std::to_string((c >> 8) & 0xFF) +
                          ";" + std::to_string(c & 0xFF) + "m";
        for (int row = 0; row < rows; ++row) {
            // Each row is addressed by position, so filling the last column never relies on
            // wrapping or scrolls the screen.
            out += "\x1b[" + std::to_string(row + 1) + ";1H";
            out.append(columns, ' ');
        }
        out += "\x1b[0m";
        (void)!write(1, out.data(), out.size());
    };
    unsigned repaints = 0;
    // Colour 0 is on screen before any key arrives; frameTime searches for it to find the last
    // cell.
    if (mode == "repaint") repaint(repaints++);
    char buffer[256];
    for (;;) {
        // End of input or an error ends the child, as when the terminal closes its side of the
        // tty.
        const ssize_t n = read(0, buffer, sizeof buffer);
        if (n <= 0) return 0;
        if (mode == "repaint") {
            // One repaint for each byte, not for each read: two keys that arrive together still
            // advance the colour by two, which keeps it in step with the sample index in
            // frameTime.
            for (ssize_t i = 0; i < n; ++i) repaint(repaints++);
        } else {
            (void)!write(1, buffer, static_cast<std::size_t>(n));
        }
    }
}

// --- X ---------------------------------------------------------------------------------------

struct Display {
    // The other methods need a successful open() first. Replies from xcb are allocated for the
    // caller, so each method frees its own.
    xcb_connection_t *connection = nullptr;
    xcb_screen_t *screen = nullptr;
    std::uint8_t damageEvent = 0;
    xcb_atom_t pidAtom = 0;

    bool open() {
        // xcb_connect does not return null on failure; the error has to be asked of the
        // connection. The null name selects the display in DISPLAY.
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection)) return false;
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(connection, &xcb_damage_id);
        const xcb_query_extension_reply_t *test = xcb_get_extension_data(connection, &xcb_test_id);
        if (damage == nullptr || !damage->present || test == nullptr || !test->present) return false;
        // The server assigns extension event numbers at run time, so the code drainDamage compares
        // with is computed from the extension's base.
        damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
        // DAMAGE expects the version exchange before its other requests. The answer is not used,
        // but waiting for it completes the exchange.
        free(xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1), nullptr));
        // 11 is the length of the name. The 0 asks the server to create the atom if no client has
        // used it yet.
        auto *atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 11, "_NET_WM_PID"), nullptr);
        pidAtom = atom->atom;
        free(atom);
        return true;
    }

    std::optional<std::uint32_t> pidOf(xcb_window_t window) {
        auto *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        std::optional<std::uint32_t> pid;
        // The request asks for one 32-bit item, so a present value is 4 bytes long; an absent
        // property has length 0 and gives an empty result.
        if (reply != nullptr && xcb_get_property_value_length(reply) == 4) {
            pid = *static_cast<std::uint32_t *>(xcb_get_property_value(reply));
        }
        free(reply);
        return pid;
    }

    bool viewable(xcb_window_t window) {
        auto *reply = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
        const bool result = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        free(reply);
        return result;
    }

    // The mapped top-level (or its client window one level down) that names `pid`.
    std::optional<xcb_window_t> windowOf(pid_t pid) {
        auto *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
        std::optional<xcb_window_t> found;
        if (tree == nullptr) return found;
        xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            // An empty pidOf compares unequal to any pid, so windows without the property are
            // passed over. Unmapped windows are skipped as well, since they cannot be drawn to or
            // read back.
            if (pidOf(children[i]) == static_cast<std::uint32_t>(pid) && viewable(children[i])) found = children[i];
        }
        free(tree);
        return found;
    }

    // The mapping is a flat table with keysyms_per_keycode entries for each key. With a lowest
    // keycode of 8, a match in the group at index 30 gives keycode 38. The level of the match is
    // not returned and press() sends no modifier, so the keysym should be one the key gives
    // unshifted. 0 means not found.
    xcb_keycode_t keycodeFor(xcb_keysym_t keysym) {
        const xcb_setup_t *setup = xcb_get_setup(connection);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto *map = xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<std::uint8_t>(count)),
            nullptr);
        xcb_keycode_t code = 0;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int key = 0; key < count && code == 0; ++key) {
            for (int level = 0; level < map->keysyms_per_keycode; ++level) {
                if (syms[key * map->keysyms_per_keycode + level] == keysym) {
                    code = static_cast<xcb_keycode_t>(setup->min_keycode + key);
                    break;
                }
            }
        }
        free(map);
        return code;
    }

    std::optional<std::uint32_t> pixel(xcb_window_t window, int x, int y) {
        auto *image = xcb_get_image_reply(
            connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x),
                                      static_cast<std::int16_t>(y), 1, 1, ~0u),
            nullptr);
        if (image == nullptr) return std::nullopt;
        const std::uint8_t *data = xcb_get_image_data(image);
        // Bytes are taken as blue, green, red and packed as 0xRRGGBB, the form repaintColor
        // returns: B4 78 46 becomes 0x4678B4.
        const std::uint32_t value = (std::uint32_t{data[2]} << 16) | (std::uint32_t{data[1]} << 8) | data[0];
        free(image);
        return value;
    }

    std::pair<int, int> size(xcb_window_t window) {
        auto *geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
        // A zero size makes the pixel search in frameTime end at once without a match.
        if (geometry == nullptr) return {0, 0};
        std::pair<int, int> result{geometry->width, geometry->height};
        free(geometry);
        return result;
    }
};

struct Terminal {
    std::string name;
    // The first element is the program, looked up in PATH; the rest are its arguments.
    std::vector<std::string> command;
    std::map<std::string, std::string> environment;
    // Sets the window's size for the grid when the terminal cannot be told its grid.
    std::optional<std::pair<int, int>> windowSize;
};

// Owns one terminal process from construction to destruction. start() must return true before the
// other public methods are used: window() dereferences a value set there, and damage events arrive
// only after it.
class Session {
public:
    Session(Display &display, const Terminal &terminal, const std::string &mode) : display_(display) {
        std::vector<std::string> environment;
        for (char **entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
        for (const auto &[key, value] : terminal.environment) environment.push_back(key + "=" + value);
        // The terminal passes this variable on to the program it runs, which is this same
        // executable; main sees it and becomes the child.
        environment.push_back("VESK_GL_BENCH_CHILD=" + mode);
        // Both arrays point into strings held elsewhere, so `environment` must be complete before
        // envp is filled: a later push_back could move the strings.
        std::vector<char *> argv, envp;
        for (const auto &argument : terminal.command) argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        for (const auto &entry : environment) envp.push_back(const_cast<char *>(entry.c_str()));
        envp.push_back(nullptr);
        // posix_spawnp returns an error number, not -1. A pid of -1 makes start() fail and the
        // destructor skip the kill.
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    }
    ~Session() {
        if (damage_ != 0) xcb_damage_destroy(display_.connection, damage_);
        // The test matters because kill with pid -1 would signal every process the user may
        // signal. Waiting afterwards reaps the terminal, so the next one starts only once this one
        // has gone.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        xcb_flush(display_.connection);
    }

    bool start(const std::optional<std::pair<int, int>> &windowSize) {
        if (pid_ <= 0) return false;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!window_) {
            if (Clock::now() > deadline) return false;
            window_ = display_.windowOf(pid_);
            if (!window_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A terminal may replace its first window (a toolkit re-creates a shown window when its
        // first GL view arrives): the window that counts is the one mapped once it has settled.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // The search is repeated after the pause, for up to 10 seconds. If no window turns up in
        // that time, the one found first is kept.
        for (auto settled = Clock::now() + std::chrono::seconds(10); Clock::now() < settled;) {
            if (auto now = display_.windowOf(pid_)) {
                window_ = now;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (windowSize) {
            const std::uint32_t values[] = {static_cast<std::uint32_t>(windowSize->first),
                                            static_cast<std::uint32_t>(windowSize->second)};
            xcb_configure_window(display_.connection, *window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        }
        // XTEST keys go to whichever window has the focus, so the terminal must be given it before
        // the first press.
        xcb_set_input_focus(display_.connection, XCB_INPUT_FOCUS_POINTER_ROOT, *window_, XCB_CURRENT_TIME);
        damage_ = xcb_generate_id(display_.connection);
        // At this level the server reports once, when the damaged region stops being empty, and is
        // then silent until the region is subtracted.
        xcb_damage_create(display_.connection, damage_, *window_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(display_.connection);
        // Start-up drawing and the resize are drained here, so they do not count towards the first
        // sample.
        settle(std::chrono::milliseconds(1500));
        return true;
    }

    xcb_window_t window() const { return *window_; }

    // Waits until no damage arrived for `quiet`.
    void settle(std::chrono::milliseconds quiet) {
        // The quiet time starts anew with every damage and has no upper limit: a window that
        // redraws more often than `quiet` keeps this waiting. The peers' commands therefore have
        // cursor blinking turned off.
        auto last = Clock::now();
        while (Clock::now() - last < quiet) {
            if (drainDamage()) last = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void press(xcb_keycode_t key) {
        // Press and release leave in one flush, so the key is not held long enough to repeat.
        xcb_test_fake_input(display_.connection, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(display_.connection, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(display_.connection);
    }

    // Waits for damage on the window; true when some arrived before the deadline.
    bool awaitDamage(Clock::time_point deadline) {
        // Damage already queued also counts, so callers settle first. The 100 microsecond sleep
        // between polls adds up to about that much, plus wake-up delay, to a sample.
        while (Clock::now() < deadline) {
            if (drainDamage()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    }

private:
    bool drainDamage() {
        bool damaged = false;
        while (xcb_generic_event_t *event = xcb_poll_for_event(display_.connection)) {
            // The mask removes the bit that marks events sent by another client. Everything else
            // in the queue, errors included, is dropped.
            if ((event->response_type & 0x7F) == display_.damageEvent) damaged = true;
            free(event);
        }
        if (damaged) {
            // Emptying the region re-arms the report; without it no further damage event would
            // come. Several queued events need only one subtraction.
            xcb_damage_subtract(display_.connection, damage_, XCB_NONE, XCB_NONE);
            xcb_flush(display_.connection);
        }
        return damaged;
    }

    Display &display_;
    pid_t pid_ = -1;
    std::optional<xcb_window_t> window_;
    xcb_damage_damage_t damage_ = 0;
};

// Without samples the figures stay NAN, so the table and the ratios print nan rather than a
// misleading zero.
struct Figures {
    double median = NAN, p95 = NAN;
    int samples = 0;
};

Figures figuresOf(std::vector<double> values) {
    Figures figures;
    figures.samples = static_cast<int>(values.size());
    if (values.empty()) return figures;
    std::sort(values.begin(), values.end());
    // With an even count this is the upper of the two middle values: index 100 of 200.
    figures.median = values[values.size() / 2];
    // The nearest rank, counted from 1 and then shifted to an index: 200 values give rank 190 and
    // index 189, while 10 values give rank 10, the largest.
    figures.p95 = values[std::min(values.size() - 1, static_cast<std::size_t>(std::ceil(values.size() * 0.95)) - 1)];
    return figures;
}

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

Figures inputLatency(Display &display, const Terminal &terminal, int samples) {
    Session session(display, terminal, "echo");
    if (!session.start(terminal.windowSize)) return {};
    const xcb_keycode_t key = display.keycodeFor('a');
    std::vector<double> values;
    for (int i = 0; i < samples; ++i) {
        // Damage left over from the previous key would otherwise end this sample too early.
        session.settle(std::chrono::milliseconds(30));
        const auto start = Clock::now();
        session.press(key);
        // A key with no damage within 2 seconds adds no value, so the printed sample count can be
        // lower than requested.
        if (session.awaitDamage(start + std::chrono::seconds(2))) values.push_back(milliseconds(Clock::now() - start));
        // Keep the line from wrapping into a scroll: a new line every 100 keys.
        if (i % 100 == 99) {
            session.press(display.keycodeFor(0xff0d)); // Return
            session.settle(std::chrono::milliseconds(100));
        }
    }
    return figuresOf(values);
}

Figures frameTime(Display &display, const Terminal &terminal, int samples) {
    Session session(display, terminal, "repaint");
    if (!session.start(terminal.windowSize)) return {};
    // The last cell: the lowest, then rightmost pixel in the first repaint's colour.
    const auto [width, height] = display.size(session.window());
    std::optional<std::pair<int, int>> last;
    // Scanning upwards from the bottom right skips the margin, which has another colour. Each
    // probe is a round trip to the server, and steps of 2 pixels quarter their number.
    for (int y = height - 1; y >= 0 && !last; y -= 2) {
        for (int x = width - 1; x >= 0; x -= 2) {
            if (display.pixel(session.window(), x, y) == repaintColor(0)) {
                // Two pixels further in, the sampled point lies off the edge of the painted area.
                last = std::pair{x - 2, y - 2};
                break;
            }
        }
    }
    if (!last) return {};
    const xcb_keycode_t key = display.keycodeFor('a');
    std::vector<double> values;
    // Counting starts at 1 because the child used colour 0 at start-up; key i brings repaint i.
    for (int i = 1; i <= samples; ++i) {
        session.settle(std::chrono::milliseconds(30));
        const auto start = Clock::now();
        const auto deadline = start + std::chrono::seconds(3);
        session.press(key);
        // The first damage may cover only part of the frame, so waiting goes on until the last
        // cell has the new colour or the deadline passes. The time includes reading the pixel
        // back.
        while (session.awaitDamage(deadline)) {
            if (display.pixel(session.window(), last->first, last->second) == repaintColor(static_cast<unsigned>(i))) {
                values.push_back(milliseconds(Clock::now() - start));
                break;
            }
        }
    }
    return figuresOf(values);
}

} // namespace

int main(int argc, char **argv) {
    // Checked before anything touches X, since the child only needs its tty.
    if (const char *mode = std::getenv("VESK_GL_BENCH_CHILD"); mode != nullptr && *mode != '\0') return runChild(mode);

    int samples = 200;
    std::string vesk;
    int vwidth = 0, vheight = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--samples" && i + 1 < argc) samples = std::atoi(argv[++i]);
        else if (argument == "--vesk" && i + 1 < argc) vesk = argv[++i];
        else if (argument == "--vesk-window" && i + 2 < argc) vwidth = std::atoi(argv[++i]), vheight = std::atoi(argv[++i]);
    }
    Display display;
    if (!display.open()) {
        std::puts("bench_gl_peers: needs an X display with the DAMAGE and XTEST extensions");
        return 1;
    }
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) return 1;

    std::vector<Terminal> terminals;
    if (!vesk.empty() && vwidth == 0) {
        // The view's cells for the font (its own arithmetic at scale 1) and its 10-point margins.
        const auto font = vesk::TerminalFont::resolve(14, std::string("DejaVu Sans Mono"));
        const double cellWidth = std::ceil(font->advance(u"M"));
        const double cellHeight = std::ceil(font->ascender() - font->descender() + font->leading() + 3.0);
        // A cell 9 pixels wide and 17 high would give 120 * 9 + 20 = 1100 by 40 * 17 + 20 = 700. A
        // size given with --vesk-window skips this calculation.
        vwidth = static_cast<int>(std::ceil(columns * cellWidth + 20));
        vheight = static_cast<int>(std::ceil(rows * cellHeight + 20));
    }
    if (!vesk.empty()) {
        terminals.push_back({"vesk",
                             {vesk},
                             {{"VESK_SHELL", self}, {"VESK_FONT_FAMILY", "DejaVu Sans Mono"}, {"VESK_RENDERER", "metal"}},
                             vwidth > 0 ? std::optional(std::pair{vwidth, vheight}) : std::nullopt});
    }
    // 14 px is 10.5 pt at 96 dpi.
    terminals.push_back({"alacritty",
                         {"alacritty", "-o", "font.size=10.5", "-o", "font.normal.family=DejaVu Sans Mono", "-o",
                          "window.dimensions.columns=120", "-o", "window.dimensions.lines=40", "-o",
                          "cursor.style.blinking=Never", "-e", self},
                         {},
                         std::nullopt});
    terminals.push_back({"kitty",
                         {"kitty", "-o", "font_family=DejaVu Sans Mono", "-o", "font_size=10.5", "-o",
                          "remember_window_size=no", "-o", "initial_window_width=120c", "-o",
                          "initial_window_height=40c", "-o", "cursor_blink_interval=0", "-o", "sync_to_monitor=no",
                          self},
                         {},
                         std::nullopt});

    std::map<std::string, std::pair<Figures, Figures>> results;
    std::printf("%-10s %-14s %8s %8s %8s\n", "terminal", "figure", "median", "p95", "samples");
    // Each terminal is started twice, once for each figure, and has exited before the next start,
    // so two never compete for the processor.
    for (const Terminal &terminal : terminals) {
        const Figures latency = inputLatency(display, terminal, samples);
        const Figures frame = frameTime(display, terminal, samples);
        results[terminal.name] = {latency, frame};
        std::printf("%-10s %-14s %6.2fms %6.2fms %8d\n", terminal.name.c_str(), "input latency", latency.median,
                    latency.p95, latency.samples);
        std::printf("%-10s %-14s %6.2fms %6.2fms %8d\n", terminal.name.c_str(), "frame time", frame.median, frame.p95,
                    frame.samples);
        std::fflush(stdout);
    }
    // Asking first avoids operator[] adding an empty entry when Vesk was not measured.
    if (results.contains("vesk")) {
        const auto &ours = results["vesk"];
        for (const auto &[name, figures] : results) {
            if (name == "vesk") continue;
            // Above 1 Vesk is slower: 6 ms against a peer's 4 ms prints 1.50x.
            std::printf("vesk / %-9s input latency %.2fx (p95 %.2fx), frame time %.2fx (p95 %.2fx)\n", name.c_str(),
                        ours.first.median / figures.first.median, ours.first.p95 / figures.first.p95,
                        ours.second.median / figures.second.median, ours.second.p95 / figures.second.p95);
        }
    }
    return 0;
}
