/*
 * Records how the main window looks on the screen while the program starts, and prints one JSON
 * summary with a verdict. Two main loop timers feed it: one samples screen pixels, the other
 * starts when the page has loaded and asks it for the marks that the kStartupMarks script
 * collects. That script must already run in the page while it boots, or there are no marks to
 * read. `report` sets stopped_, which ends both timers, so the summary comes once.
 */
#include "tests/shell/startup_watch.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <gtk/gtk.h>
#include <unistd.h>

namespace lvkw_probe {

namespace {

using lvkw_core::util::json::Json;

// Counts time spent in suspend, as the start ticks in /proc do, so the two can be subtracted.
long boot_clock_ms() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Field 22 of /proc/self/stat: the start in clock ticks since boot.
long process_start_boot_ms() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or a ')', so the last ')' is
  // the reliable end. Skipping it and the space after it leads to field 3, where the loop below
  // starts counting.
  const auto after_name = stat.rfind(')');
  if (after_name == std::string::npos) return boot_clock_ms();
  std::istringstream fields(stat.substr(after_name + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    // With 100 ticks a second, 12345 ticks become 123450 ms. Multiplying first keeps the fraction
    // of a second.
    if (i == 22) return std::stol(field) * 1000 / sysconf(_SC_CLK_TCK);
  }
  // Without a readable start time, the moment of the first call stands in for it.
  return boot_clock_ms();
}

// Wall-clock time, to be comparable with performance.timeOrigin in the page.
double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

constexpr guint kSampleEveryMs = 10;
constexpr guint kPollEveryMs = 25;
// Measured from the start of the process, not from the start of the watch.
constexpr long kGiveUpMs = 60'000;

GtkWidget* main_window() {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = all; item != nullptr; item = item->next)
    if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(item->data)), "main") == 0) found = GTK_WIDGET(item->data);
  // Frees only the list; the widgets belong to GTK.
  g_list_free(all);
  return found;
}

// Three rows across the window, at a quarter, half and three quarters of
// its height, as the screen shows them.
std::vector<unsigned> window_rows(GdkWindow* window) {
  std::vector<unsigned> pixels;
  int x = 0, y = 0;
  // The origin is in root coordinates because the pixels are read from the root window, so
  // anything lying over the window is sampled as well.
  gdk_window_get_origin(window, &x, &y);
  const int width = gdk_window_get_width(window);
  const int height = gdk_window_get_height(window);
  GdkWindow* root = gdk_get_default_root_window();
  for (int row = 1; row <= 3; ++row) {
    // A window 820 high is read at 205, 410 and 615 below its top.
    GdkPixbuf* line = gdk_pixbuf_get_from_window(root, x, y + height * row / 4, width, 1);
    // A row that cannot be read is left out. With none left the result is empty, which gives a
    // mean of 0 and a mixed frame.
    if (line == nullptr) continue;
    const int channels = gdk_pixbuf_get_n_channels(line);
    const guchar* p = gdk_pixbuf_get_pixels(line);
    for (int i = 0; i < gdk_pixbuf_get_width(line); ++i, p += channels)
      pixels.push_back((unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | unsigned{p[2]});
    g_object_unref(line);
  }
  return pixels;
}

std::string hex_colour(unsigned rgb) {
  // Room for '#', six digits and the closing zero; the mask below keeps it to six digits.
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", rgb & 0xFFFFFFu);
  return text;
}

unsigned mean_colour(const std::vector<unsigned>& pixels) {
  if (pixels.empty()) return 0;
  unsigned long r = 0, g = 0, b = 0;
  for (unsigned p : pixels) {
    r += (p >> 16) & 0xFF;
    g += (p >> 8) & 0xFF;
    b += p & 0xFF;
  }
  const auto n = pixels.size();
  // Each channel is averaged on its own and rounded down: 0x000000 and 0x0E1012 give 0x070809.
  return static_cast<unsigned>(((r / n) << 16) | ((g / n) << 8) | (b / n));
}

// How one sample of the window's pixels on the screen looks.
enum class Frame { Dark, Light, Mixed };

// Pixels given as 0xRRGGBB: dark when nine in ten are dark, light when half
// are light, otherwise mixed.
Frame classify_frame(const std::vector<unsigned>& pixels) {
  std::size_t dark = 0, light = 0;
  for (unsigned p : pixels) {
    const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    // Dark needs the brightest channel to be low, light needs the weakest to be high. Pure red,
    // 0xFF0000, is therefore neither.
    if (std::max({r, g, b}) <= 0x30) ++dark;
    if (std::min({r, g, b}) >= 0xC0) ++light;
  }
  // Whole numbers instead of fractions: of 3840 pixels, 3456 must be dark here, or 1920 light
  // below.
  if (!pixels.empty() && dark * 10 >= pixels.size() * 9) return Frame::Dark;
  if (!pixels.empty() && light * 2 >= pixels.size()) return Frame::Light;
  return Frame::Mixed;
}

const char* frame_name(Frame frame) {
  switch (frame) {
    case Frame::Dark: return "dark";
    case Frame::Light: return "light";
    case Frame::Mixed: break;
  }
  return "mixed";
}

}  // namespace

long since_process_start_ms() {
  // Worked out on the first call and then kept, so all times share one zero point.
  static const long start = process_start_boot_ms();
  return boot_clock_ms() - start;
}

// Times are milliseconds since the epoch, which `report` turns into times since the process start.
// `boot` gets a pair of text and time for each change of the boot text. `startedBuilt` lets the
// end of the boot be noted just once, and `started` is set two frames later, in the same callback
// as `dashboard`, so a poll cannot see one without the other.
const char* const kStartupMarks = R"((() => {
  const marks = { boot: [] };
  Object.defineProperty(window, "__lvkwStartup", { value: marks });
  const now = () => performance.timeOrigin + performance.now();
  marks.navigation = performance.timeOrigin;
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries())
        if (e.name === "first-contentful-paint" && marks.firstPaint === undefined) marks.firstPaint = performance.timeOrigin + e.startTime;
    }).observe({ type: "paint", buffered: true });
  } catch {}
  let shownText = null;
  const check = () => {
    const text = document.getElementById("bootText")?.textContent ?? null;
    if (text !== null && text !== shownText) { shownText = text; marks.boot.push([text, now()]); }
    if (!document.body || document.body.classList.contains("booting") || marks.startedBuilt !== undefined) return;
    // The page stands: the dashboard, or the set-up assistant of a home
    // without installations. The second frame callback comes after the frame
    // that showed it.
    const dashboard = document.querySelector("#main .dash-hub") !== null;
    if (!dashboard && !document.querySelector("#main .dash-empty")) return;
    marks.startedBuilt = now();
    // Faces still on their way when the first screen is laid out: it shows
    // a stand-in font first and is laid out and drawn again once they come.
    marks.fontsPending = [...document.fonts].filter((f) => f.status === "loading" || f.status === "error").map((f) => `${f.family.replace(/"/g, "")} ${f.weight}`);
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const drawn = now();
      if (dashboard) marks.dashboard = drawn;
      marks.started = drawn;
    }));
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["class"] });
})();)";


// Both timers hold the bare pointer, so the watcher must live until they have ended.
StartupWatcher* StartupWatcher::start(StartupWatch watch) {
  auto* watcher = new StartupWatcher(std::move(watch));
  g_timeout_add(kSampleEveryMs, [](gpointer data) -> gboolean {
    return static_cast<StartupWatcher*>(data)->sample() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }, watcher);
  return watcher;
}

// The return value tells the timer whether to go on.
bool StartupWatcher::sample() {
  if (stopped_) return false;
  // Nothing shown or no page loaded in time; once the page is there, its
  // poll gives up with the marks it read.
  if (page_ == nullptr && since_process_start_ms() > kGiveUpMs) {
    // Null marks leave `started` null, so this summary always carries a failed verdict.
    report(Json(nullptr));
    return false;
  }
  GtkWidget* widget = main_window();
  GdkWindow* window = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
  // Keep waiting, without counting a sample, until the window is on the screen.
  if (window == nullptr || !gdk_window_is_viewable(window)) return true;
  const long now = since_process_start_ms();
  if (shown_ms_ < 0) shown_ms_ = now;
  const auto pixels = window_rows(window);
  const unsigned mean = mean_colour(pixels);
  // Pure black is the X server's: the window is mapped but nothing drew it yet.
  const bool painted = mean != 0;
  const Frame frame = classify_frame(pixels);
  const std::string name = frame_name(frame);
  ++samples_;
  // Counted whether or not it is the first frame: a single light sample fails the verdict.
  if (frame == Frame::Light) ++light_samples_;
  if (painted && first_painted_frame_.empty()) {
    first_painted_frame_ = name;
    first_painted_ms_ = now;
  }
  if (painted && frame == Frame::Dark && first_dark_ms_ < 0) first_dark_ms_ = now;
  // Each change of kind, and each new colour of a plain frame.
  const std::string colour = hex_colour(mean);
  // A dark frame that stays #0E1012 adds nothing, while a dark frame of another colour does. Mixed
  // frames change colour with their content, so a run of them is noted once.
  if (changes_.empty() || changes_.back()[1] != name || (frame != Frame::Mixed && changes_.back()[2] != colour))
    changes_.push_back(Json::array({now, name, colour}));
  return !stopped_;
}

void StartupWatcher::page_loaded(lvkw_app::shell::Page& page) {
  // From here on the time limit in `sample` no longer applies and poll_page takes it over. The
  // page has to outlive the polling.
  page_ = &page;
  load_finished_ms_ = since_process_start_ms();
  g_timeout_add(kPollEveryMs, [](gpointer data) -> gboolean {
    auto* self = static_cast<StartupWatcher*>(data);
    if (self->stopped_) return G_SOURCE_REMOVE;
    self->poll_page();
    return G_SOURCE_CONTINUE;
  }, this);
}

void StartupWatcher::poll_page() {
  // An answer may take longer than the 25 ms between polls, so no second question is sent while
  // one is open.
  if (asking_) return;
  asking_ = true;
  page_->run_script("return window.__lvkwStartup ?? null;", [this](std::expected<std::string, std::string> json) {
    // Cleared before the result is looked at, so that a failed script can be asked again at the
    // next tick.
    asking_ = false;
    if (stopped_ || !json) return;
    auto marks = lvkw_core::util::json::parse(*json);
    if (marks && marks->is_object() && (marks->contains("dashboard") || marks->contains("started"))) report(*marks);
    else if (since_process_start_ms() > kGiveUpMs) report(marks ? *marks : Json(nullptr));
  });
}

void StartupWatcher::report(const Json& marks) {
  stopped_ = true;
  // Page marks are wall-clock times; the process start as one too.
  const double start_epoch = epoch_ms() - static_cast<double>(since_process_start_ms());
  // A missing mark becomes null, which keeps it apart from a time of 0.
  auto at = [&](const char* key) -> Json {
    if (!marks.is_object() || !marks.contains(key) || !marks.at(key).is_number()) return nullptr;
    return std::lround(marks.at(key).get<double>() - start_epoch);
  };
  Json boot = Json::array();
  if (marks.is_object() && marks.contains("boot") && marks.at("boot").is_array())
    for (const auto& step : marks.at("boot"))
      boot.push_back(Json::array({step.at(0), std::lround(step.at(1).get<double>() - start_epoch)}));
  const Json started = at("started");
  Json fonts_pending = Json::array();
  if (marks.is_object() && marks.contains("fontsPending") && marks.at("fontsPending").is_array())
    fonts_pending = marks.at("fontsPending");
  // Passes only if the first painted frame was dark, no sample was light, the page reached its
  // start and no font was pending or failed at that point.
  const bool ok = first_painted_frame_ == "dark" && light_samples_ == 0 && !started.is_null() && fonts_pending.empty();
  watch_.print(Json{{"startup",
                     {{"window_shown_ms", shown_ms_},
                      {"first_painted_ms", first_painted_ms_},
                      {"first_frame", first_painted_frame_},
                      {"first_dark_ms", first_dark_ms_},
                      {"light_samples", light_samples_},
                      {"samples", samples_},
                      {"frames", changes_},
                      {"navigation_ms", at("navigation")},
                      {"first_paint_ms", at("firstPaint")},
                      {"load_finished_ms", load_finished_ms_},
                      {"boot_texts", boot},
                      {"started_ms", started},
                      {"fonts_pending", fonts_pending},
                      {"dashboard_ms", at("dashboard")}}}});
  watch_.finish(ok);
}

}  // namespace lvkw_probe
