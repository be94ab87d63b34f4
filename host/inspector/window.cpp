// The window's inspector: Dear ImGui on an SDL renderer of its own window, so the main
// window keeps its own surface path untouched. It draws only when what it shows has
// changed (a new frame read) or the viewer has acted in it (a few frames after, for
// ImGui to settle hover and clicks); the pages' images go into textures only for a new
// frame. The panels are laid out in columns by the window's size, each its own width, so
// none covers another; what does not fit scrolls.
#include "host/inspector/window.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/breaks.h"
#include "host/shown.h"
#include "host/inspector/reading.h"

namespace host {

namespace {

constexpr int kTextWidth = kCellsImageWidth;
constexpr int kTextHeight = kCellsImageHeight;
constexpr int kCellWidth = kTextWidth / pc::kTextColumns;    // 9 dots
constexpr int kCellHeight = kTextHeight / pc::kTextRows;     // 16 scanlines
constexpr int kLines = 449;            // a frame's lines, blanking included, for the sizes
constexpr float kGap = 8.0f;           // between columns and pictures
constexpr float kBeamAxis = 22.0f;     // the beam's line numbers
constexpr float kBeamBar = 34.0f;      // the beam's bar (its times inside), before its marks' labels
constexpr float kMarkLength = 18.0f;   // a mark's line past the bar
constexpr double kPitHz = 1193182.0;   // the timer's input clock
constexpr int kSettleFrames = 3;       // frames drawn after the viewer acts

constexpr ImU32 kShownColour = IM_COL32(80, 220, 100, 255);
constexpr ImU32 kDrawnColour = IM_COL32(255, 150, 40, 255);
constexpr ImU32 kRestoreColour = IM_COL32(255, 230, 60, 255);
constexpr ImU32 kBallColour = IM_COL32(60, 220, 255, 255);
constexpr ImU32 kRetraceColour = IM_COL32(230, 60, 230, 255);
constexpr ImU32 kStopColour = IM_COL32(255, 80, 80, 255);
constexpr ImU32 kPinColour = IM_COL32(255, 255, 255, 255);
constexpr std::array<ImU32, 3> kRampColours{IM_COL32(255, 90, 90, 255), IM_COL32(90, 255, 120, 255),
                                            IM_COL32(110, 150, 255, 255)};

ImU32 Colour(std::uint32_t rgb)
{
    return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255);
}

ImU32 DacColour(const std::array<std::uint8_t, 3>& c)
{
    return IM_COL32(pc::WidenDac(c[0]), pc::WidenDac(c[1]), pc::WidenDac(c[2]), 255);
}

float F(int v)
{
    return static_cast<float>(v);
}

ImVec4 Float4(ImU32 colour)
{
    return ImGui::ColorConvertU32ToFloat4(colour);
}

// A mark of the beam's timeline with its colour and words.
struct Mark {
    const BeamMark* at;
    ImU32 colour;
    std::string text;
};

// How big each panel is drawn and how the panels go into columns, from the window's
// size: pictures at a whole scale, the beam as tall as the window lets it be.
struct Metrics {
    int picture = 1;          // page pixels per screen pixel
    float lineScale = 1.0f;   // screen pixels per beam line
    float dacCell = 13.0f;
    float beamWidth = 0.0f;   // bar and labels
    int columns = 1;
};

class ImGuiInspector final : public InspectorWindow {
public:
    ImGuiInspector(SDL_Window* window, SDL_Renderer* renderer) : window_(window), renderer_(renderer)
    {
        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini left in the working directory
        ImGui::StyleColorsDark();
        ImGui::GetStyle().WindowPadding = ImVec2(4, 4);
        ImGui_ImplSDL2_InitForSDLRenderer(window_);
        ImGui_ImplSDLRenderer_Init(renderer_);
        for (SDL_Texture*& t : pages_) t = NewTexture(layout::PageWidth, layout::PageHeight);
        for (SDL_Texture*& t : planes_) t = NewTexture(layout::PageWidth, layout::PageHeight);
        cells_ = NewTexture(kTextWidth, kTextHeight);
    }
    ~ImGuiInspector() override
    {
        ImGui_ImplSDLRenderer_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        for (SDL_Texture* t : pages_) SDL_DestroyTexture(t);
        for (SDL_Texture* t : planes_) SDL_DestroyTexture(t);
        SDL_DestroyTexture(cells_);
        SDL_DestroyRenderer(renderer_);
        SDL_DestroyWindow(window_);
    }
    ImGuiInspector(const ImGuiInspector&) = delete;
    ImGuiInspector& operator=(const ImGuiInspector&) = delete;

    bool Handle(const SDL_Event& event) override
    {
        const Uint32 id = SDL_GetWindowID(window_);
        Uint32 of = 0;
        switch (event.type) {
        case SDL_WINDOWEVENT: of = event.window.windowID; break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: of = event.key.windowID; break;
        case SDL_TEXTINPUT: of = event.text.windowID; break;
        case SDL_MOUSEMOTION: of = event.motion.windowID; break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: of = event.button.windowID; break;
        case SDL_MOUSEWHEEL: of = event.wheel.windowID; break;
        default: return false;
        }
        if (of != id) return false;
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
            SDL_HideWindow(window_);  // closing the inspector leaves the run going
            return true;
        }
        ImGui_ImplSDL2_ProcessEvent(&event);
        // The pointer as its events place it: SDL's global state can lag behind them
        // (and does under Xvfb), and the window is read only when something happens.
        if (event.type == SDL_MOUSEMOTION) mouse_ = ImVec2(F(event.motion.x), F(event.motion.y));
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_LEAVE) mouse_ = ImVec2(-FLT_MAX, -FLT_MAX);
        settle_ = kSettleFrames;  // a move, a click, a resize or an uncovered part
        return true;
    }

    void Draw(const Inspector& inspector) override
    {
        if (SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN) return;
        const FrameInspection& f = inspector.Last();
        const bool fresh = !drawnAny_ || f.frame != drawnFrame_ || f.now != drawnNow_;
        if (!fresh && settle_ == 0) return;
        // While the run goes on, a new frame at most this often: nobody reads 70 a
        // second, and each costs a few ms of drawing. A pause shows the last one.
        const Uint64 now = SDL_GetTicks64();
        if (settle_ == 0 && now - drawnAt_ < kInspectorRedrawMs) return;
        drawnAt_ = now;
        if (settle_ > 0) --settle_;
        if (fresh) {
            UpdateTextures(f, inspector.Vga(), inspector.Shown());
            drawnAny_ = true;
            drawnFrame_ = f.frame;
            drawnNow_ = f.now;
        }

        ImGui_ImplSDLRenderer_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::GetIO().MousePos = mouse_;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("machine", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_HorizontalScrollbar);
        inspector_ = &inspector;
        Lay(f, inspector.Events());
        inspector_ = nullptr;
        ImGui::End();
        ImGui::Render();
        SDL_SetRenderDrawColor(renderer_, 20, 20, 24, 255);
        SDL_RenderClear(renderer_);
        ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
        SDL_RenderPresent(renderer_);
    }

    void ShowState(const ViewState& state) override
    {
        if (state.stop == state_.stop && state.breaks == state_.breaks && state.paused == state_.paused) return;
        // A stop inside the same frame has a new snapshot of the adapter to show.
        if (state.stop != state_.stop) drawnAny_ = false;
        state_ = state;
        breaks_ = state.breaks;
        settle_ = kSettleFrames;
    }

    std::vector<ControlAt> TakeControls() override { return std::exchange(controls_, {}); }

private:
    // The breaks, the stop and the buttons that go on from it; the same controls as the
    // keys (Ctrl+L, Ctrl+P, Ctrl+F).
    void StopPanel(float width)
    {
        ImGui::BeginGroup();
        const float left = ImGui::GetCursorPosX();
        const float right = left + std::max(width, 200.0f);
        ImGui::PushTextWrapPos(right);
        const ImGuiStyle& style = ImGui::GetStyle();
        // The next item on this line when it fits in the panel's width, else on the next.
        bool first = true;
        auto next = [&](float itemWidth) {
            if (!first) {
                ImGui::SameLine();
                if (ImGui::GetCursorPosX() + itemWidth > right) ImGui::NewLine();
            }
            first = false;
        };
        const float box = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x;
        ImGui::TextUnformatted("Stop inside the frame when:");
        ImGui::SameLine();
        Breaks b = breaks_;
        for (const BreakKind& k : kBreakKinds) {
            bool on = (b.on & k.bit) != 0;
            if (k.bit == Breaks::kDacEntry) {
                const float entryWidth = ImGui::CalcTextSize("000").x + 2 * ImGui::GetFrameHeight() + 2 * style.ItemInnerSpacing.x;
                next(box + ImGui::CalcTextSize("DAC entry").x + style.ItemSpacing.x + entryWidth +
                     ImGui::CalcTextSize("written").x);
                if (ImGui::Checkbox("DAC entry", &on)) b.on = static_cast<std::uint16_t>(on ? b.on | k.bit : b.on & ~k.bit);
                ImGui::SameLine();
                int entry = b.dacEntry;
                ImGui::SetNextItemWidth(entryWidth);
                if (ImGui::InputInt("written", &entry)) b.dacEntry = static_cast<std::uint8_t>(std::clamp(entry, 0, 255));
            } else if (k.bit == Breaks::kLine) {
                const float lineWidth = ImGui::CalcTextSize("0000").x + 2 * ImGui::GetFrameHeight() + 2 * style.ItemInnerSpacing.x;
                next(box + ImGui::CalcTextSize(k.what).x + style.ItemSpacing.x + lineWidth);
                if (ImGui::Checkbox(k.what, &on)) b.on = static_cast<std::uint16_t>(on ? b.on | k.bit : b.on & ~k.bit);
                ImGui::SameLine();
                int line = b.line;
                ImGui::SetNextItemWidth(lineWidth);
                if (ImGui::InputInt("##line", &line)) b.line = static_cast<std::uint16_t>(std::clamp(line, 0, kBreakLines - 1));
            } else if (k.bit == Breaks::kWrite) {
                // The kept pixel's byte, taken when the box is ticked or another pixel kept:
                // a byte of memory, whichever page is on show later.
                std::optional<PixelReading> kept;
                if (pinned_ && !pinned_->cell && inspector_)
                    if (const PixelReading p = Read(*pinned_); p.valid && !p.text) kept = p;
                char label[96];
                if (on) std::snprintf(label, sizeof label, "a write to A000:%04Xh plane %u###write", b.offset, b.plane);
                else std::snprintf(label, sizeof label, "%s###write", k.what);
                // As wide whatever it says: a click that keeps a pixel moves nothing.
                next(box + std::max(ImGui::CalcTextSize(k.what).x, ImGui::CalcTextSize("a write to A000:0000h plane 0").x));
                ImGui::BeginDisabled(!on && !kept);
                const bool ticked = ImGui::Checkbox(label, &on);
                ImGui::EndDisabled();
                if (!on && !kept && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                    ImGui::SetTooltip("click a pixel of a page to keep it; then this stops at its byte's next write");
                if (ticked) b.on = static_cast<std::uint16_t>(on ? b.on | k.bit : b.on & ~k.bit);
                if (on && kept && (ticked || pinnedAnew_)) {
                    b.plane = static_cast<std::uint8_t>(kept->plane);
                    b.offset = kept->offset;
                }
                pinnedAnew_ = false;
            } else {
                next(box + ImGui::CalcTextSize(k.what).x);
                if (ImGui::Checkbox(k.what, &on)) b.on = static_cast<std::uint16_t>(on ? b.on | k.bit : b.on & ~k.bit);
            }
        }
        if (!(b == breaks_)) {
            breaks_ = b;
            controls_.push_back(ControlAt{Control::SetBreaks, 0, b});
            settle_ = kSettleFrames;
        }
        first = true;
        auto button = [&](const char* label, Control control) {
            next(ImGui::CalcTextSize(label).x + 2 * style.FramePadding.x);
            if (ImGui::Button(label)) {
                controls_.push_back(ControlAt{control});
                settle_ = kSettleFrames;
            }
        };
        button("next scanline (Ctrl+L)", Control::NextLine);
        button(state_.paused ? "go on (Ctrl+P)" : "pause (Ctrl+P)", Control::PauseResume);
        if (state_.stop) {
            button("end the frame (Ctrl+F)", Control::FrameForward);
            ImGui::TextColored(Float4(kStopColour), "%s", StopWords(*state_.stop).c_str());
            ImGui::TextDisabled("On screen: the frame drawn up to the beam, the frame before dimmed below it.");
        }
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
    }

    SDL_Texture* NewTexture(int w, int h)
    {
        // No alpha: the machine's colours are drawn as they are, without blending.
        return SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h);
    }

    void Upload(SDL_Texture* texture, int width)
    {
        if (texture) SDL_UpdateTexture(texture, nullptr, image_.data(), width * 4);
    }

    // Texture 0 is the page on show as the beam scanned it (when the frame kept its
    // scan), texture 1 the page drawn as memory stands at the frame's end.
    void UpdateTextures(const FrameInspection& f, const pc::VgaSnapshot& vga, const pc::Frame& frame)
    {
        scanned_ = frame.number == f.frame && HasScan(frame);
        dacs_ = scanned_ ? frame.scanned.dacs : std::vector<pc::ScannedDac>{};
        scanlinesPerRow_ = std::max<std::uint32_t>(f.timing.scanlinesPerRow, 1);
        if (f.text) {
            // The cells as the beam read them (or as memory holds them), in the standard
            // colours: readable while the fade still holds the text colour dark.
            if (!(scanned_ && ScannedCellsImage(frame, &image_))) CellsImage(vga, &image_);
            Upload(cells_, kTextWidth);
            return;
        }
        if (!(scanned_ && ScannedImage(frame, &image_))) PageImage(vga, f.shownPage, &image_);
        Upload(pages_[0], layout::PageWidth);
        if (!(scanned_ && ScannedPlanesImage(frame, &image_))) PlanesImage(vga, f.shownPage, &image_);
        Upload(planes_[0], layout::PageWidth);
        const std::uint16_t other = PageNotShown(f);
        PageImage(vga, other, &image_);
        Upload(pages_[1], layout::PageWidth);
        PlanesImage(vga, other, &image_);
        Upload(planes_[1], layout::PageWidth);
    }

    // The DAC the row under the pointer was scanned with (row 0's when it is elsewhere),
    // or the frame's end's without a scan; `what` says which.
    DacTable ShownDac(const FrameInspection& f, std::string* what) const
    {
        if (dacs_.empty()) {
            *what = f.soFar ? "DAC now, at the stop" : "DAC at the frame's end";
            return f.dac;
        }
        // At a stop, the row the beam is on; else the first.
        const std::uint32_t row = hoverRow_ ? *hoverRow_ : f.soFar && f.rowsSoFar > 0 ? f.rowsSoFar - 1 : 0;
        const pc::ScannedDac* d = &dacs_.front();
        for (const pc::ScannedDac& e : dacs_)
            if (e.row <= row) d = &e;
        DacTable dac{};
        for (unsigned i = 0; i < 256; ++i) dac[i] = d->dac[i & d->mask];
        const std::uint32_t line = f.text ? row : row * scanlinesPerRow_;
        *what = "DAC as line " + std::to_string(line) + " saw it" +
                (hoverRow_ ? "" : " (hover the picture or the beam for another line)");
        return dac;
    }

    // The marks' words; the line and time of each are on the axis and in its hover.
    static std::vector<Mark> Marks(const FrameInspection& f)
    {
        std::vector<Mark> marks;
        char text[64];
        for (const auto& m : f.timerRaised) marks.push_back({&m, IM_COL32(255, 80, 80, 255), "IRQ 0 raised"});
        for (const auto& m : f.timerEntered) marks.push_back({&m, IM_COL32(255, 140, 140, 255), "IRQ 0 entered"});
        for (const auto& m : f.timerRearmed) {
            std::snprintf(text, sizeof text, "timer %u clocks = %.1f Hz", m.value, kPitHz / (m.value ? m.value : 65536));
            marks.push_back({&m, IM_COL32(255, 255, 80, 255), text});
        }
        for (std::size_t i = 0; i < f.startWritten.size(); ++i) {
            const BeamMark& m = f.startWritten[i];
            // The program writes the high byte, then the low one: two marks a flip.
            const bool high = i % 2 == 0;
            std::snprintf(text, sizeof text, "start %s byte = %02Xh", high ? "high" : "low",
                          high ? m.value >> 8 : m.value & 0xFF);
            marks.push_back({&m, IM_COL32(80, 220, 255, 255), text});
        }
        for (const auto& m : f.startLatched) {
            std::snprintf(text, sizeof text, "start %04Xh latched", m.value);
            marks.push_back({&m, kShownColour, text});
        }
        std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.at->time < b.at->time; });
        return marks;
    }

    Metrics Measure(const FrameInspection& f, const std::vector<Mark>& marks) const
    {
        const ImGuiStyle& style = ImGui::GetStyle();
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        const float width = size.x - 2 * style.WindowPadding.x - style.ScrollbarSize;
        const float height = size.y - 2 * style.WindowPadding.y;
        const float lineHeight = ImGui::GetTextLineHeightWithSpacing();
        Metrics m;
        // As wide as the longest label this frame, and in graphics mode as a timer's
        // (there every frame has one), so that the columns do not change frame to frame.
        float labels = ImGui::CalcTextSize(f.text ? "IRQ 0 entered" : "timer 65535 clocks = 18.2 Hz").x;
        for (const Mark& mark : marks) labels = std::max(labels, ImGui::CalcTextSize(mark.text.c_str()).x);
        m.beamWidth = kBeamAxis + kBeamBar + kMarkLength + 2 + labels;
        // The beam takes the window's height, less its heading and legend.
        m.lineScale = std::clamp((height - 7 * lineHeight) / kLines, 1.0f, 2.0f);
        const float dacWidth = 16 * 18.0f;
        auto pictures = [&](int scale) {
            return f.text ? static_cast<float>(kTextWidth * scale) : 2.0f * F(layout::PageWidth * scale) + kGap;
        };
        auto picturesHeight = [&](int scale) {
            return f.text ? static_cast<float>(kTextHeight * scale) + 4 * lineHeight
                          : 2.0f * (F(layout::PageHeight * scale) + lineHeight) + 2 * lineHeight;
        };
        if (pictures(2) + m.beamWidth + dacWidth + 2 * kGap <= width && picturesHeight(2) <= height) m.picture = 2;
        const float p = pictures(m.picture);
        if (p + m.beamWidth + dacWidth + 2 * kGap <= width) {
            m.columns = 3;
            m.dacCell = 18.0f;
        } else if (p + m.beamWidth + kGap <= width) {
            m.columns = 2;
            m.dacCell = 12.0f;
        }
        return m;
    }

    // The panels in columns: pages (or cells) and counters; the beam; the DAC. With two
    // columns the DAC sits under the pages, beside the counters; with one, all in turn.
    void Lay(const FrameInspection& f, const pc::EventLog& events)
    {
        const std::vector<Mark> marks = Marks(f);
        const Metrics m = Measure(f, marks);
        const float picturesWidth = f.text ? static_cast<float>(kTextWidth * m.picture)
                                           : 2.0f * F(layout::PageWidth * m.picture) + kGap;
        nextHoverRow_.reset();
        ImGui::BeginGroup();
        StopPanel(picturesWidth);
        if (f.text) TextView(f, m);
        else PagesView(f, m);
        if (m.columns == 2) {
            Dac(f, m, false);
            ImGui::SameLine(0, kGap);
            ImGui::BeginGroup();
            Counters(f, picturesWidth - 16 * m.dacCell - kGap);
            RampLegend(f);
            ImGui::EndGroup();
        } else {
            Counters(f, picturesWidth);
        }
        ImGui::EndGroup();
        if (m.columns > 1) ImGui::SameLine(0, kGap);
        // The beam's timeline with its words, or every device event on the raster.
        ImGui::BeginGroup();
        if (ImGui::BeginTabBar("beam")) {
            if (ImGui::BeginTabItem("Beam")) {
                Timeline(f, marks, m);
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem("Events")) {
                EventView(f, events, m);
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
        ImGui::EndGroup();
        if (m.columns == 3) ImGui::SameLine(0, kGap);
        if (m.columns != 2) Dac(f, m, true);
        // The DAC follows the line under the pointer, found as the panels are laid.
        if (nextHoverRow_ != hoverRow_) {
            hoverRow_ = nextHoverRow_;
            settle_ = std::max(settle_, 1);
        }
    }

    static void Outline(ImDrawList* dl, ImVec2 at, float scale, int x0, int y0, int x1, int y1, ImU32 colour,
                        float thickness)
    {
        dl->AddRect(ImVec2(at.x + F(x0) * scale, at.y + F(y0) * scale), ImVec2(at.x + F(x1) * scale, at.y + F(y1) * scale), colour,
                    0.0f, 0, thickness);
    }

    void PagesView(const FrameInspection& f, const Metrics& m)
    {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float s = static_cast<float>(m.picture);
        const float w = F(layout::PageWidth) * s;
        const float h = F(layout::PageHeight) * s;
        ImGui::BeginGroup();
        for (std::size_t i = 0; i < 2; ++i) {
            const bool shown = i == 0;
            const std::uint16_t page = shown ? f.shownPage : PageNotShown(f);
            const bool drawn = !shown && f.drawnPage;
            // One line over both pictures: the page, what it is, and the planes' names
            // over their quarters of the right one.
            const float left = ImGui::GetCursorPosX();
            const ImVec4 colour = Float4(shown ? kShownColour : drawn ? kDrawnColour : IM_COL32_WHITE);
            if (f.soFar)
                ImGui::TextColored(colour, "%s", (shown ? OnScreenAtStopWords(f) : MemoryAtStopWords(f)).c_str());
            else
                ImGui::TextColored(colour, "Page %04Xh %s", page,
                                   shown ? (scanned_ ? "on screen, as scanned" : "on screen, memory at frame's end")
                                         : drawn ? "drawn, memory at frame's end" : "memory at frame's end");
            for (int p = 0; p < 4; ++p) {
                ImGui::SameLine(left + w + kGap + F(p * layout::PageRowBytes) * s + 2);
                ImGui::TextDisabled("plane %d", p);
            }
            const ImVec2 at = ImGui::GetCursorScreenPos();
            ImGui::Image(reinterpret_cast<ImTextureID>(pages_[i]), ImVec2(w, h));
            if (shown && ImGui::IsItemHovered())
                nextHoverRow_ = static_cast<std::uint32_t>(std::clamp((ImGui::GetIO().MousePos.y - at.y) / s, 0.0f, F(layout::PageHeight - 1)));
            if (ImGui::IsItemHovered()) {
                const ImVec2 mp = ImGui::GetIO().MousePos;
                PixelUnder(shown, page, static_cast<int>((mp.x - at.x) / s), static_cast<int>((mp.y - at.y) / s));
            }
            ImGui::SameLine(0, kGap);
            const ImVec2 planesAt = ImGui::GetCursorScreenPos();
            ImGui::Image(reinterpret_cast<ImTextureID>(planes_[i]), ImVec2(w, h));
            if (shown && ImGui::IsItemHovered())
                nextHoverRow_ = static_cast<std::uint32_t>(std::clamp((ImGui::GetIO().MousePos.y - at.y) / s, 0.0f, F(layout::PageHeight - 1)));
            if (ImGui::IsItemHovered()) {
                // Plane p's bytes of a row at x = 80p: byte b of plane p is pixel 4b + p.
                const ImVec2 mp = ImGui::GetIO().MousePos;
                const int bx = static_cast<int>((mp.x - planesAt.x) / s);
                const int plane = std::clamp(bx / layout::PageRowBytes, 0, 3);
                PixelUnder(shown, page, (bx % layout::PageRowBytes) * 4 + plane, static_cast<int>((mp.y - planesAt.y) / s));
            }
            // The kept pixel of a page is outlined on the picture of that page only.
            if (pinned_ && pinned_->onScreen == shown && !pinned_->cell && (shown || pinned_->page == page)) {
                const float x = at.x + F(pinned_->x) * s;
                const float y = at.y + F(pinned_->y) * s;
                dl->AddRect(ImVec2(x - 2, y - 2), ImVec2(x + s + 2, y + s + 2), kPinColour, 0.0f, 0, 2.0f);
            }
            if (shown || drawn) Outline(dl, at, 1.0f, -2, -2, static_cast<int>(w) + 2, static_cast<int>(h) + 2,
                                        shown ? kShownColour : kDrawnColour, 2.0f);
            for (int p = 1; p < 4; ++p) {
                const float x = planesAt.x + F(p * layout::PageRowBytes) * s;
                dl->AddLine(ImVec2(x, planesAt.y), ImVec2(x, planesAt.y + h), IM_COL32(255, 255, 255, 160));
            }
            if (shown) continue;  // the boxes are of memory at the frame's end (at a stop: now)
            for (const PageRect& r : f.restored) {
                if (r.page != page) continue;
                Outline(dl, at, s, r.x0, r.y0, r.x1, r.y1, kRestoreColour, 1.0f);
                Outline(dl, planesAt, s, 0, r.y0, layout::PageWidth, r.y1, kRestoreColour, 1.0f);
            }
            for (const PageRect& b : f.balls) {
                if (b.page != page) continue;
                Outline(dl, at, s, b.x0, b.y0, b.x1, b.y1, kBallColour, 1.0f);
                for (int p = 0; p < 4; ++p)  // the same box, a quarter as wide, in each plane
                    Outline(dl, planesAt, s, p * layout::PageRowBytes + b.x0 / 4, b.y0,
                            p * layout::PageRowBytes + (b.x1 + 3) / 4, b.y1, kBallColour, 1.0f);
            }
        }
        ImGui::TextColored(Float4(kShownColour), "on screen:");
        ImGui::SameLine();
        ImGui::TextDisabled("latched at the last retrace.");
        ImGui::SameLine();
        ImGui::TextColored(Float4(kDrawnColour), "drawn:");
        ImGui::SameLine();
        std::string next = "on screen next";
        for (const BeamMark& l : f.startLatched)
            if (f.drawnPage && l.value == *f.drawnPage) next += ", latched at line " + std::to_string(l.line);
        ImGui::TextDisabled("%s.", next.c_str());
        ImGui::TextColored(Float4(kRestoreColour), "restored band");
        ImGui::SameLine();
        ImGui::TextColored(Float4(kBallColour), "  balls drawn over it since (erased by the next restore)");
        PinnedWords();
        ImGui::EndGroup();
    }

    // The pixel (or text cell) under the pointer: its reading as a tooltip, and pinned
    // under the pictures by a click.
    void PixelUnder(bool onScreen, std::uint16_t page, int x, int y, bool cell = false)
    {
        if (!inspector_) return;
        const Pinned at{onScreen, cell, page, x, y};
        const PixelReading p = Read(at);
        if (!p.valid) return;
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            pinned_ = at;
            pinnedAnew_ = true;
        }
        std::string tip;
        for (const std::string& line : PixelWords(p)) tip += line + "\n";
        if (!inspector_->KeepsWrites()) tip += "(the writes are not kept)\n";
        tip += "click: keep this under the pictures";
        ImGui::SetTooltip("%s", tip.c_str());
    }

    struct Pinned {
        bool onScreen = false;
        bool cell = false;
        std::uint16_t page = 0;
        int x = 0;
        int y = 0;
    };
    PixelReading Read(const Pinned& at) const
    {
        return at.cell ? inspector_->Cell(at.x, at.y) : inspector_->Pixel(at.onScreen, at.page, at.x, at.y);
    }

    // The pinned pixel, read again in the frame on show.
    void PinnedWords()
    {
        if (!pinned_ || !inspector_) return;
        const PixelReading p = Read(*pinned_);
        if (!p.valid) return;
        const std::vector<std::string> words = PixelWords(p);
        ImGui::TextColored(Float4(kPinColour), "Kept: %s", words.front().c_str());
        for (std::size_t i = 1; i < words.size(); ++i) ImGui::TextUnformatted(words[i].c_str());
    }

    void TextView(const FrameInspection& f, const Metrics& m)
    {
        ImGui::BeginGroup();
        ImGui::Text(scanned_ ? "Text mode: the cells as the beam read them in this frame, in the standard colours"
                             : "Text mode: the cells as memory holds them at the frame's end, in the standard colours");
        // Whole pixels of the machine's 9x16 cells, never scaled down.
        const float s = static_cast<float>(m.picture);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Image(reinterpret_cast<ImTextureID>(cells_), ImVec2(kTextWidth * s, kTextHeight * s));
        if (ImGui::IsItemHovered()) {
            nextHoverRow_ = static_cast<std::uint32_t>(std::clamp((ImGui::GetIO().MousePos.y - at.y) / s, 0.0f, F(kTextHeight - 1)));
            const ImVec2 mp = ImGui::GetIO().MousePos;
            PixelUnder(true, 0, static_cast<int>((mp.x - at.x) / s) / kCellWidth, static_cast<int>((mp.y - at.y) / s) / kCellHeight, true);
        }
        if (pinned_ && pinned_->cell) {
            const float x = at.x + F(pinned_->x * kCellWidth) * s;
            const float y = at.y + F(pinned_->y * kCellHeight) * s;
            ImGui::GetWindowDrawList()->AddRect(ImVec2(x - 1, y - 1), ImVec2(x + kCellWidth * s + 1, y + kCellHeight * s + 1),
                                                kPinColour, 0.0f, 0, 2.0f);
        }
        ImGui::Text("Attribute colour 7 shows DAC entry %u. The strip beside the beam is", f.textDacIndex);
        ImGui::Text("that entry's colour on each of the 400 scanlines as the beam scanned them.");
        PinnedWords();
        ImGui::EndGroup();
    }

    void Counters(const FrameInspection& f, float width)
    {
        ImGui::BeginGroup();
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(width, 200.0f));
        const double ms = static_cast<double>(f.now) / 1e9;
        ImGui::TextWrapped("Display frame %llu, machine time %.3f ms", static_cast<unsigned long long>(f.frame), ms);
        ImGui::TextWrapped("Since power-on: IRQ 0 raised %llu times, its handler entered %llu, the "
                           "timer re-armed %llu, start address bytes written %llu",
                           static_cast<unsigned long long>(f.irqsRaised), static_cast<unsigned long long>(f.handlerEntries),
                           static_cast<unsigned long long>(f.rearms), static_cast<unsigned long long>(f.startWrites));
        std::string keys;
        for (const std::uint16_t k : f.keys) {
            char word[8];
            std::snprintf(word, sizeof word, " %04Xh", k);
            keys += word;
        }
        ImGui::TextWrapped("Keys in the BIOS buffer: %s", keys.empty() ? " none" : keys.c_str());
        ImGui::TextWrapped("CPU %s: a port access takes %.2f us, a video memory access %.0f ns, a BIOS or DOS call %.2f us",
                           pc::CpuModelName(f.cpu), static_cast<double>(f.cost.portAccess) / 1e6,
                           static_cast<double>(f.cost.memoryAccess) / 1e3, static_cast<double>(f.cost.serviceCall) / 1e6);
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
    }

    void Timeline(const FrameInspection& f, const std::vector<Mark>& marks, const Metrics& metrics)
    {
        ImGui::BeginGroup();
        const double dots = static_cast<double>(f.timing.DotsPerLine());
        const double lineUs = dots * 1e6 / static_cast<double>(f.timing.dotClockHz);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + metrics.beamWidth);
        if (f.soFar)
            ImGui::Text("Beam, frame %llu so far: line %u", static_cast<unsigned long long>(f.frame),
                        f.linesSoFar > 0 ? f.linesSoFar - 1 : 0);
        else ImGui::Text("Beam, frame %llu", static_cast<unsigned long long>(f.frame));
        ImGui::Text("%u lines of %.2f us", f.timing.linesPerFrame, lineUs);
        ImGui::TextDisabled("axis: line, ms in the bar");
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const ImVec2 at(origin.x + kBeamAxis, origin.y);
        const float scale = metrics.lineScale;
        const float h = F(static_cast<int>(f.timing.linesPerFrame)) * scale;
        auto y = [&](std::uint32_t line) { return at.y + static_cast<float>(line) * scale; };
        const float bar = kBeamBar;
        dl->AddRectFilled(ImVec2(at.x, at.y), ImVec2(at.x + bar, y(f.timing.displayLines)), IM_COL32(70, 70, 80, 255));
        dl->AddRectFilled(ImVec2(at.x, y(f.timing.displayLines)), ImVec2(at.x + bar, at.y + h), IM_COL32(30, 30, 36, 255));
        dl->AddRectFilled(ImVec2(at.x, y(f.timing.retraceStart)), ImVec2(at.x + bar, y(f.timing.retraceEnd)),
                          kRetraceColour);
        // The axis: every 100 lines, with the time from the frame's start.
        for (std::uint32_t line = 0; line < f.timing.linesPerFrame; line += 100) {
            char label[16];
            std::snprintf(label, sizeof label, "%u", line);
            dl->AddLine(ImVec2(at.x - 4, y(line)), ImVec2(at.x, y(line)), IM_COL32(200, 200, 200, 255));
            dl->AddText(ImVec2(origin.x, y(line)), IM_COL32(200, 200, 200, 255), label);
            std::snprintf(label, sizeof label, "%.1f", line * lineUs / 1000.0);
            dl->AddText(ImVec2(at.x + 2, y(line)), IM_COL32(230, 230, 230, 255), label);
        }
        for (const BeamSpan& s : f.drawing)
            dl->AddRectFilled(ImVec2(at.x + bar + 4, y(s.firstLine)), ImVec2(at.x + bar + 14, y(s.lastLine + 1)),
                              kDrawnColour);
        // Labels kept apart when marks are close.
        const float labelStep = ImGui::GetTextLineHeight();
        float labelY = at.y - labelStep;
        for (const Mark& m : marks) {
            const float my = y(m.at->line) + static_cast<float>(m.at->dot / dots) * scale;
            dl->AddLine(ImVec2(at.x, my), ImVec2(at.x + bar + kMarkLength, my), m.colour, 2.0f);
            labelY = std::max(labelY + labelStep, my - labelStep / 2);
            dl->AddText(ImVec2(at.x + bar + kMarkLength + 2, labelY), m.colour, m.text.c_str());
        }
        if (f.text && !f.textColourByLine.empty()) {
            const float sx = at.x + bar + 4;
            const float sw = 10.0f;
            for (std::size_t line = 0; line < f.textColourByLine.size(); ++line) {
                const float ly = y(static_cast<std::uint32_t>(line));
                dl->AddRectFilled(ImVec2(sx, ly), ImVec2(sx + sw, ly + scale), Colour(f.textColourByLine[line]));
            }
        }
        if (f.soFar && state_.stop) {
            // The beam has not been below the stop yet in this frame: what the strip
            // shows there is the frame before's. The line is where the run stands (a
            // transfer's event may have begun in the frame before).
            const StopPoint& stop = *state_.stop;
            const float stopY = y(stop.beam.line) + static_cast<float>(stop.beam.dot / dots) * scale;
            dl->AddRectFilled(ImVec2(at.x, y(f.linesSoFar)), ImVec2(at.x + bar + 14, at.y + h), IM_COL32(0, 0, 0, 150));
            dl->AddLine(ImVec2(at.x - 4, stopY), ImVec2(at.x + bar + kMarkLength, stopY), kStopColour, 2.0f);
        }
        ImGui::Dummy(ImVec2(metrics.beamWidth, std::max(h, labelY + labelStep - at.y)));
        if (ImGui::IsItemHovered()) {
            const float my = ImGui::GetIO().MousePos.y - at.y;
            const auto line = static_cast<std::uint32_t>(std::max(0.0f, my / scale));
            if (line < f.timing.displayLines)
                nextHoverRow_ = f.text ? line : line / std::max<std::uint32_t>(f.timing.scanlinesPerRow, 1);
            if (line < f.timing.linesPerFrame) {
                std::string tip = "line " + std::to_string(line);
                char time[48];
                std::snprintf(time, sizeof time, ", %.3f ms into the frame", line * lineUs / 1000.0);
                tip += time;
                // Appended piece by piece: GCC 12 takes "\n" + a string for an overlapping copy.
                for (const Mark& m : marks)
                    if (m.at->line == line) tip.append("\n").append(m.text).append(" at dot ").append(std::to_string(m.at->dot));
                for (const BeamSpan& s : f.drawing)
                    if (line >= s.firstLine && line <= s.lastLine) tip.append("\n").append(SpanWords(f, s));
                if (f.soFar && line >= f.linesSoFar) tip.append("\nnot scanned yet in this frame: the frame before's");
                ImGui::SetTooltip("%s", tip.c_str());
            }
        }
        ImGui::TextColored(Float4(kRetraceColour), "retrace: lines %u to %u", f.timing.retraceStart,
                           f.timing.retraceEnd - 1);
        if (f.text) ImGui::TextWrapped("strip: DAC entry %u on each scanline", f.textDacIndex);
        else ImGui::TextColored(Float4(kDrawnColour), "drawing the next frame");
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
    }

    // A drawing span: the page it draws (the one flipped to when it ends; the one just
    // taken off the screen when it goes on past the frame), its lines and its time.
    static std::string SpanWords(const FrameInspection& f, const BeamSpan& s)
    {
        char words[160];
        std::snprintf(words, sizeof words, "drawing page %04Xh: lines %u to %u%s%s, %u lines, %.0f us in this frame",
                      s.page, s.firstLine, s.lastLine, s.beganBefore ? " (begun in the frame before)" : "",
                      s.endsAfter ? " (goes on into the next)" : s.goesOn ? " (still drawing at the stop)" : "",
                      s.lastLine - s.firstLine + 1,
                      static_cast<double>(std::min(s.end, f.end) - std::max(s.start, f.start)) / 1e6);
        return words;
    }


    // The kinds of device event the viewer tells apart, each with its colour and a filter.
    enum Group : std::uint8_t { kDac, kDacIndex, kMapMask, kGraphics, kStart, kCrtc, kLatch, kTimer, kIrq, kStatus, kDraw, kOther, kGroups };
    static constexpr std::array<const char*, kGroups> kGroupNames{
        "DAC entries", "DAC index", "Map Mask", "graphics regs", "start address", "other CRTC", "start latched",
        "timer", "IRQs", "status polls", "drawing", "other"};
    static constexpr std::array<ImU32, kGroups> kGroupColours{
        IM_COL32(255, 255, 255, 255), IM_COL32(160, 160, 160, 255), IM_COL32(60, 220, 255, 255),
        IM_COL32(120, 160, 255, 255), IM_COL32(80, 220, 255, 255), IM_COL32(140, 200, 200, 255),
        IM_COL32(80, 220, 100, 255), IM_COL32(255, 255, 80, 255), IM_COL32(255, 80, 80, 255),
        IM_COL32(230, 60, 230, 255), IM_COL32(255, 150, 40, 255), IM_COL32(180, 180, 120, 255)};

    static Group GroupOf(const pc::DeviceEvent& e)
    {
        using K = pc::EventKind;
        switch (e.kind) {
        case K::DacEntry: return kDac;
        case K::DacWriteIndex:
        case K::DacMask: return kDacIndex;
        case K::Sequencer: return e.index == 2 ? kMapMask : kOther;
        case K::Graphics: return kGraphics;
        case K::Crtc: return e.index == pc::kCrtcStartHigh || e.index == pc::kCrtcStartLow ? kStart : kCrtc;
        case K::StartLatched: return kLatch;
        case K::TimerControl:
        case K::TimerCount: return kTimer;
        case K::IrqRaised:
        case K::IrqEntered:
        case K::IrqAcknowledged: return kIrq;
        case K::StatusReads: return kStatus;
        case K::WindowCopy:
        case K::WindowFill:
        case K::WindowBytes: return kDraw;
        default: return kOther;
        }
    }

    // An event in words, with its place on the beam and its time into the frame.
    static std::string EventLine(const pc::DeviceEvent& e, const pc::FrameEvents& frame)
    {
        return EventWords(e) + "\n" + WhereWords(e.line, e.dot, e.time - std::min(e.time, frame.start), frame.frame);
    }

    // Every event of the frame at its line and dot on the whole raster (449 lines of 800
    // dots, blanking shaded), coloured by kind, with a filter per kind and the frame
    // before one click away; the pointer's event in words.
    void EventView(const FrameInspection& f, const pc::EventLog& log, const Metrics& metrics)
    {
        // Stopped inside a frame: that frame's events so far, the stop marked.
        const bool soFar = state_.stop.has_value();
        const pc::FrameEvents& frame = soFar ? (previousFrame_ ? log.Ended() : log.Current())
                                             : (previousFrame_ ? log.BeforeEnded() : log.Ended());
        const std::uint32_t dots = f.timing.DotsPerLine();
        const std::uint32_t lines = f.timing.linesPerFrame;
        const float width = metrics.beamWidth - kBeamAxis;
        const float sx = width / F(static_cast<int>(dots));
        const float sy = metrics.lineScale;
        ImGui::Text("Frame %llu: %zu events%s", static_cast<unsigned long long>(frame.frame), frame.events.size(),
                    soFar && !previousFrame_ ? " so far" : "");
        if (ImGui::Checkbox("the frame before", &previousFrame_)) settle_ = kSettleFrames;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const ImVec2 at(origin.x + kBeamAxis, origin.y);
        const float visibleW = F(static_cast<int>(f.timing.dotsPerChar * f.timing.displayChars)) * sx;
        dl->AddRectFilled(at, ImVec2(at.x + width, at.y + F(static_cast<int>(lines)) * sy), IM_COL32(30, 30, 36, 255));
        dl->AddRectFilled(at, ImVec2(at.x + visibleW, at.y + F(static_cast<int>(f.timing.displayLines)) * sy),
                          IM_COL32(60, 60, 70, 255));
        const double lineUs = static_cast<double>(dots) * 1e6 / static_cast<double>(f.timing.dotClockHz);
        for (std::uint32_t line = 0; line < lines; line += 100) {
            char label[16];
            std::snprintf(label, sizeof label, "%u", line);
            dl->AddText(ImVec2(origin.x, at.y + F(static_cast<int>(line)) * sy), IM_COL32(200, 200, 200, 255), label);
            std::snprintf(label, sizeof label, "%.1f ms", line * lineUs / 1000.0);
            dl->AddText(ImVec2(at.x + 2, at.y + F(static_cast<int>(line)) * sy), IM_COL32(150, 150, 150, 255), label);
        }
        auto point = [&](std::uint32_t line, std::uint32_t dot) {
            return ImVec2(at.x + F(static_cast<int>(dot)) * sx, at.y + F(static_cast<int>(line)) * sy);
        };
        const pc::DeviceEvent* nearest = nullptr;
        float best = 5.0f;
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        std::array<std::size_t, kGroups> counts{};
        for (const pc::DeviceEvent& e : frame.events) {
            if (e.kind == pc::EventKind::PortWrite) continue;  // its decoded events stand for it
            const Group g = GroupOf(e);
            ++counts[g];
            if (!filter_[g]) continue;
            const ImU32 c = kGroupColours[g];
            const ImVec2 p = point(e.line, e.dot);
            if (g == kDraw) {
                // A transfer: from its start to its end, line by line.
                for (std::uint32_t l = e.line; l <= std::min<std::uint32_t>(e.endLine, lines - 1) && l >= e.line; ++l) {
                    const float x0 = l == e.line ? p.x : at.x;
                    const float x1 = l == e.endLine ? point(l, e.endDot).x : at.x + width;
                    const float y = at.y + F(static_cast<int>(l)) * sy;
                    dl->AddRectFilled(ImVec2(x0, y), ImVec2(std::max(x1, x0 + 1), y + std::max(sy, 1.0f)), c);
                }
            } else if (g == kStatus) {
                // Polls as a density: the more reads in the run, the brighter.
                const int alpha = static_cast<int>(std::min<std::uint32_t>(255, 40 + e.value * 8));
                dl->AddRectFilled(p, ImVec2(p.x + 2, p.y + std::max(sy, 1.0f)), (c & 0x00FFFFFFu) | (static_cast<ImU32>(alpha) << 24));
            } else {
                dl->AddRectFilled(ImVec2(p.x - 1, p.y - 1), ImVec2(p.x + 2, p.y + 2), c);
            }
            const float d = std::max(std::abs(mouse.x - p.x), std::abs(mouse.y - p.y));
            if (d < best) {
                best = d;
                nearest = &e;
            }
        }
        if (soFar && !previousFrame_) {
            // The beam where the run stands: a line across the raster, a ring at the dot.
            const StopPoint& stop = *state_.stop;
            const ImVec2 p = point(stop.MarkLine(), stop.MarkDot());
            dl->AddLine(ImVec2(at.x, p.y), ImVec2(at.x + width, p.y), kStopColour);
            dl->AddCircle(p, 5.0f, kStopColour, 0, 2.0f);
        }
        ImGui::Dummy(ImVec2(metrics.beamWidth, F(static_cast<int>(lines)) * sy));
        if (ImGui::IsItemHovered()) {
            if (nearest) {
                ImGui::SetTooltip("%s", EventLine(*nearest, frame).c_str());
            } else {
                const float line = (mouse.y - at.y) / sy;
                const float dot = (mouse.x - at.x) / sx;
                if (line >= 0 && dot >= 0)
                    ImGui::SetTooltip("line %d, dot %d: %.3f ms into the frame", static_cast<int>(line), static_cast<int>(dot),
                                      (static_cast<int>(line) * lineUs + static_cast<int>(dot) * lineUs / dots) / 1000.0);
            }
        }
        // The filters, three a row, each with its count.
        for (int g = 0; g < kGroups; ++g) {
            if (g % 2 != 0) ImGui::SameLine(metrics.beamWidth / 2);
            ImGui::PushStyleColor(ImGuiCol_Text, Float4(kGroupColours[static_cast<std::size_t>(g)]));
            char label[48];
            std::snprintf(label, sizeof label, "%s %zu##%d", kGroupNames[static_cast<std::size_t>(g)], counts[static_cast<std::size_t>(g)], g);
            if (ImGui::Checkbox(label, &filter_[static_cast<std::size_t>(g)])) settle_ = kSettleFrames;
            ImGui::PopStyleColor();
        }
    }

    void Dac(const FrameInspection& f, const Metrics& m, bool legend)
    {
        ImGui::BeginGroup();
        const float cell = m.dacCell;
        std::string what;
        const DacTable dac = ShownDac(f, &what);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 16 * cell);
        ImGui::TextWrapped("%s", what.c_str());
        ImGui::PopTextWrapPos();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        for (int i = 0; i < 256; ++i) {
            const float x = at.x + static_cast<float>(i % 16) * cell;
            const float y = at.y + static_cast<float>(i / 16) * cell;
            dl->AddRectFilled(ImVec2(x, y), ImVec2(x + cell - 1, y + cell - 1), DacColour(dac[static_cast<std::size_t>(i)]));
            if (f.text) continue;  // the ramps are the pictures'
            for (std::size_t r = 0; r < kRampCount; ++r)
                if (i >= layout::BallRamps[r] && i < layout::BallRamps[r] + static_cast<int>(layout::BallRampLevels))
                    dl->AddRect(ImVec2(x - 1, y - 1), ImVec2(x + cell, y + cell), kRampColours[r]);
        }
        ImGui::Dummy(ImVec2(16 * cell, 16 * cell));
        if (ImGui::IsItemHovered()) {
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            const int cx = static_cast<int>((mouse.x - at.x) / cell);
            const int cy = static_cast<int>((mouse.y - at.y) / cell);
            if (cx >= 0 && cx < 16 && cy >= 0 && cy < 16) {
                const auto& c = dac[static_cast<std::size_t>(cy * 16 + cx)];
                ImGui::SetTooltip("entry %d (%02Xh): red %u, green %u, blue %u of 63", cy * 16 + cx, cy * 16 + cx, c[0], c[1],
                                  c[2]);
            }
        }
        if (legend) RampLegend(f);
        ImGui::EndGroup();
    }

    static void RampLegend(const FrameInspection& f)
    {
        if (f.text) return;  // the ramps are the pictures'
        for (std::size_t r = 0; r < kRampCount; ++r)
            ImGui::TextColored(Float4(kRampColours[r]), "DAC: ball ramp, entries %u to %u", layout::BallRamps[r],
                               layout::BallRamps[r] + layout::BallRampLevels - 1);
    }

    SDL_Window* window_;
    SDL_Renderer* renderer_;
    std::array<SDL_Texture*, 2> pages_{};
    std::array<SDL_Texture*, 2> planes_{};
    SDL_Texture* cells_ = nullptr;
    std::vector<std::uint32_t> image_;
    bool drawnAny_ = false;
    std::uint64_t drawnFrame_ = 0;
    pc::Time drawnNow_ = 0;
    int settle_ = 0;
    Uint64 drawnAt_ = 0;
    ImVec2 mouse_{-FLT_MAX, -FLT_MAX};
    bool previousFrame_ = false;             // the event viewer shows the frame before
    ViewState state_;                        // the run's: a stop inside the frame, the breaks
    Breaks breaks_;                          // as the viewer sets them here
    std::vector<ControlAt> controls_;        // made with the buttons, for the next boundary
    std::array<bool, kGroups> filter_ = [] { std::array<bool, kGroups> a{}; a.fill(true); return a; }();
    bool scanned_ = false;                 // texture 0 is the page as scanned
    std::vector<pc::ScannedDac> dacs_;     // the DAC of each row as the beam saw it
    std::uint32_t scanlinesPerRow_ = 2;
    std::optional<std::uint32_t> hoverRow_;      // the row under the pointer, last frame drawn
    std::optional<std::uint32_t> nextHoverRow_;  // as this one finds it
    const Inspector* inspector_ = nullptr;       // while the panels are laid
    std::optional<Pinned> pinned_;               // the pixel clicked last
    bool pinnedAnew_ = false;                    // since the write break last took its byte
};

}  // namespace

std::unique_ptr<InspectorWindow> OpenInspectorWindow(SDL_Window* beside, std::string* error)
{
    int x = 0;
    int y = 0;
    int w = 0;
    SDL_GetWindowPosition(beside, &x, &y);
    SDL_GetWindowSize(beside, &w, nullptr);
    SDL_Rect screen{0, 0, 0, 0};
    const int display = std::max(SDL_GetWindowDisplayIndex(beside), 0);
    if (SDL_GetDisplayUsableBounds(display, &screen) != 0 || screen.w <= 0 || screen.h <= 0)
        screen = SDL_Rect{0, 0, kInspectorWidth + x + w, 720};
    // Beside the picture on the side with more room; as wide as that room or, where
    // there is less than it wants, where the screen has most, whole on it.
    const int right = screen.x + screen.w - (x + w);
    const int left = x - screen.x;
    const int width = std::min(std::max({right, left, kInspectorWidth}), screen.w);
    const int height = screen.h;
    int at = right >= left ? x + w : x - width;
    at = std::clamp(at, screen.x, screen.x + screen.w - width);
    SDL_Window* window = SDL_CreateWindow("quenz inspector", at, screen.y, width, height, SDL_WINDOW_RESIZABLE);
    if (!window) {
        *error = std::string("quenz: --inspect: no window for the inspector: ") + SDL_GetError();
        return nullptr;
    }
    // Its own drawing on the CPU: cheaper than a software OpenGL where there is no GPU,
    // and it draws only when something changed.
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer) {
        *error = std::string("quenz: --inspect: no renderer for the inspector: ") + SDL_GetError();
        SDL_DestroyWindow(window);
        return nullptr;
    }
    return std::make_unique<ImGuiInspector>(window, renderer);
}

}  // namespace host
