// The window's inspector: Dear ImGui on an SDL renderer of its own window, so the main
// window keeps its own surface path untouched. Images of the pages are streamed into
// textures once per shown frame; everything else is drawn as ImGui shapes.
#include "host/inspector/window.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "pc/inspect.h"

namespace host {

namespace {

constexpr int kWidth = 1180;
constexpr int kHeight = 760;
constexpr int kTextWidth = pc::kCellsImageWidth;
constexpr int kTextHeight = pc::kCellsImageHeight;
constexpr float kTimelineWidth = 250.0f;
constexpr float kStripWidth = 40.0f;
constexpr float kDacCell = 13.0f;

constexpr ImU32 kShownColour = IM_COL32(80, 220, 100, 255);
constexpr ImU32 kDrawnColour = IM_COL32(255, 150, 40, 255);
constexpr ImU32 kRestoreColour = IM_COL32(255, 230, 60, 255);
constexpr ImU32 kBallColour = IM_COL32(60, 220, 255, 255);
constexpr std::array<ImU32, 3> kRampColours{IM_COL32(255, 90, 90, 255), IM_COL32(90, 255, 120, 255),
                                            IM_COL32(110, 150, 255, 255)};

ImU32 Colour(std::uint32_t rgb)
{
    return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255);
}

ImU32 DacColour(const std::array<std::uint8_t, 3>& c)
{
    auto wide = [](std::uint8_t v) { return static_cast<int>(((v & 0x3F) << 2) | ((v & 0x3F) >> 4)); };
    return IM_COL32(wide(c[0]), wide(c[1]), wide(c[2]), 255);
}

class ImGuiInspector final : public InspectorWindow {
public:
    ImGuiInspector(SDL_Window* window, SDL_Renderer* renderer) : window_(window), renderer_(renderer)
    {
        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini left in the working directory
        ImGui::StyleColorsDark();
        ImGui_ImplSDL2_InitForSDLRenderer(window_);
        ImGui_ImplSDLRenderer_Init(renderer_);
        for (SDL_Texture*& t : pages_) t = NewTexture(pc::kPageWidth, pc::kPageHeight);
        for (SDL_Texture*& t : planes_) t = NewTexture(pc::kPageWidth, pc::kPageHeight);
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
        return true;
    }

    void Draw(const pc::Inspector& inspector) override
    {
        if (SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN) return;
        const pc::FrameInspection& f = inspector.Last();
        const pc::Vga& vga = inspector.Inspected().vga;
        UpdateTextures(f, vga);

        ImGui_ImplSDLRenderer_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("machine", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus);
        if (ImGui::BeginTable("layout", 2)) {
            ImGui::TableSetupColumn("screen", ImGuiTableColumnFlags_WidthFixed, 2.0f * pc::kPageWidth + 30.0f);
            ImGui::TableNextColumn();
            if (f.text) TextView(f);
            else PagesView(f);
            Counters(f);
            ImGui::TableNextColumn();
            Timeline(f);
            ImGui::SameLine();
            Dac(f);
            ImGui::EndTable();
        }
        ImGui::End();
        ImGui::Render();
        SDL_SetRenderDrawColor(renderer_, 20, 20, 24, 255);
        SDL_RenderClear(renderer_);
        ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
        SDL_RenderPresent(renderer_);
    }

private:
    SDL_Texture* NewTexture(int w, int h)
    {
        return SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    }

    void Upload(SDL_Texture* texture, const std::vector<std::uint32_t>& pixels, int width)
    {
        if (!texture) return;
        scratch_.resize(pixels.size());
        for (std::size_t i = 0; i < pixels.size(); ++i) scratch_[i] = pixels[i] | 0xFF000000u;
        SDL_UpdateTexture(texture, nullptr, scratch_.data(), width * 4);
    }

    void UpdateTextures(const pc::FrameInspection& f, const pc::Vga& vga)
    {
        if (f.text) {
            // The cells as the decoder wrote them: readable while the fade still
            // holds the text colour dark.
            pc::CellsImage(vga, &image_);
            Upload(cells_, image_, kTextWidth);
            return;
        }
        for (std::size_t i = 0; i < pc::kModeXPages.size(); ++i) {
            pc::PageImage(vga, pc::kModeXPages[i], &image_);
            Upload(pages_[i], image_, pc::kPageWidth);
            pc::PlanesImage(vga, pc::kModeXPages[i], &image_);
            Upload(planes_[i], image_, pc::kPageWidth);
        }
    }

    static void Outline(ImDrawList* dl, ImVec2 at, int x0, int y0, int x1, int y1, ImU32 colour, float thickness)
    {
        dl->AddRect(ImVec2(at.x + static_cast<float>(x0), at.y + static_cast<float>(y0)),
                    ImVec2(at.x + static_cast<float>(x1), at.y + static_cast<float>(y1)), colour, 0.0f, 0, thickness);
    }

    void PagesView(const pc::FrameInspection& f)
    {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        for (std::size_t i = 0; i < pc::kModeXPages.size(); ++i) {
            const std::uint16_t page = pc::kModeXPages[i];
            const bool shown = f.shownPage == page;
            const bool drawn = f.drawnPage && *f.drawnPage == page;
            ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(shown ? kShownColour : drawn ? kDrawnColour : IM_COL32_WHITE),
                               "Page %04Xh  %s", page,
                               shown ? "displayed (the start address latched at the retrace)"
                                     : drawn ? "drawn (flipped in at the next retrace)" : "");
            ImGui::TextDisabled("as the screen shows it                        as the four planes hold it");
            const ImVec2 at = ImGui::GetCursorScreenPos();
            ImGui::Image(reinterpret_cast<ImTextureID>(pages_[i]), ImVec2(pc::kPageWidth, pc::kPageHeight));
            ImGui::SameLine();
            const ImVec2 planesAt = ImGui::GetCursorScreenPos();
            ImGui::Image(reinterpret_cast<ImTextureID>(planes_[i]), ImVec2(pc::kPageWidth, pc::kPageHeight));
            if (shown || drawn) {
                const ImU32 c = shown ? kShownColour : kDrawnColour;
                Outline(dl, at, -2, -2, pc::kPageWidth + 2, pc::kPageHeight + 2, c, 2.0f);
            }
            for (int p = 1; p < 4; ++p) {
                const float x = planesAt.x + static_cast<float>(p * pc::kPageBytesPerRow);
                dl->AddLine(ImVec2(x, planesAt.y), ImVec2(x, planesAt.y + pc::kPageHeight), IM_COL32(255, 255, 255, 160));
            }
            for (int p = 0; p < 4; ++p) {
                char label[16];
                std::snprintf(label, sizeof label, "plane %d", p);
                dl->AddText(ImVec2(planesAt.x + static_cast<float>(p * pc::kPageBytesPerRow) + 3, planesAt.y + 2),
                            IM_COL32_WHITE, label);
            }
            for (const pc::PageRect& r : f.restored) {
                if (r.page != page) continue;
                Outline(dl, at, r.x0, r.y0, r.x1, r.y1, kRestoreColour, 1.0f);
                Outline(dl, planesAt, 0, r.y0, pc::kPageWidth, r.y1, kRestoreColour, 1.0f);
            }
            for (const pc::PageRect& b : f.balls) {
                if (b.page != page) continue;
                Outline(dl, at, b.x0, b.y0, b.x1, b.y1, kBallColour, 1.0f);
                for (int p = 0; p < 4; ++p)  // the same box, a quarter as wide, in each plane
                    Outline(dl, planesAt, p * pc::kPageBytesPerRow + b.x0 / 4, b.y0,
                            p * pc::kPageBytesPerRow + (b.x1 + 3) / 4, b.y1, kBallColour, 1.0f);
            }
        }
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(kRestoreColour), "restored band");
        ImGui::SameLine();
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(kBallColour), "  balls drawn over it since (erased by the next restore)");
    }

    void TextView(const pc::FrameInspection& f)
    {
        ImGui::Text("Text mode: the cells the crunched screen decoded into, in the standard colours");
        ImGui::Image(reinterpret_cast<ImTextureID>(cells_), ImVec2(kTextWidth * 0.875f, kTextHeight * 0.875f));
        ImGui::Text("Attribute colour 7 shows DAC entry %u; the strip beside the beam timeline is its", f.textDacIndex);
        ImGui::Text("colour on each of the 400 scanlines as the beam scanned them (the raster fade).");
    }

    void Counters(const pc::FrameInspection& f)
    {
        ImGui::Separator();
        const double ms = static_cast<double>(f.now) / 1e9;
        ImGui::Text("display frame %llu    machine time %.3f ms", static_cast<unsigned long long>(f.frame), ms);
        ImGui::Text("IRQ 0 raised %llu, handler entered %llu, timer re-armed %llu, start address writes %llu",
                    static_cast<unsigned long long>(f.irqsRaised), static_cast<unsigned long long>(f.handlerEntries),
                    static_cast<unsigned long long>(f.rearms), static_cast<unsigned long long>(f.startWrites));
        std::string keys;
        for (const std::uint16_t k : f.keys) {
            char word[8];
            std::snprintf(word, sizeof word, " %04X", k);
            keys += word;
        }
        ImGui::Text("keys in the BIOS buffer: %zu%s", f.keys.size(), keys.c_str());
        ImGui::Text("CPU %s; port access %.2f us, video memory access %.0f ns, BIOS/DOS call %.2f us",
                    pc::CpuModelName(f.cpu), static_cast<double>(f.cost.portAccess) / 1e6,
                    static_cast<double>(f.cost.memoryAccess) / 1e3, static_cast<double>(f.cost.serviceCall) / 1e6);
    }

    void Timeline(const pc::FrameInspection& f)
    {
        ImGui::BeginGroup();
        ImGui::Text("Beam, frame %llu: %u lines", static_cast<unsigned long long>(f.frame), f.timing.linesPerFrame);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float lines = static_cast<float>(f.timing.linesPerFrame);
        const float scale = 1.5f;
        const float h = lines * scale;
        auto y = [&](std::uint32_t line) { return at.y + static_cast<float>(line) * scale; };
        const float bar = 34.0f;
        dl->AddRectFilled(ImVec2(at.x, at.y), ImVec2(at.x + bar, y(f.timing.displayLines)), IM_COL32(70, 70, 80, 255));
        dl->AddRectFilled(ImVec2(at.x, y(f.timing.displayLines)), ImVec2(at.x + bar, at.y + h), IM_COL32(30, 30, 36, 255));
        dl->AddRectFilled(ImVec2(at.x, y(f.timing.retraceStart)), ImVec2(at.x + bar, y(f.timing.retraceEnd)),
                          IM_COL32(230, 60, 230, 255));
        for (const pc::BeamSpan& s : f.drawing)
            dl->AddRectFilled(ImVec2(at.x + bar + 4, y(s.firstLine)), ImVec2(at.x + bar + 14, y(s.lastLine + 1)),
                              kDrawnColour);
        float labelY = at.y - 20.0f;  // labels kept apart when marks are close
        auto mark = [&](const pc::BeamMark& m, ImU32 colour, const char* what) {
            const float my = y(m.line) + static_cast<float>(m.dot) / 800.0f * scale;
            dl->AddLine(ImVec2(at.x, my), ImVec2(at.x + bar + 24, my), colour, 2.0f);
            char label[64];
            std::snprintf(label, sizeof label, "%s  line %u", what, m.line);
            labelY = std::max(labelY + 14.0f, my - 7.0f);
            dl->AddText(ImVec2(at.x + bar + 28, labelY), colour, label);
        };
        std::vector<std::pair<const pc::BeamMark*, std::pair<ImU32, std::string>>> marks;
        char text[48];
        for (const auto& m : f.timerRaised) marks.push_back({&m, {IM_COL32(255, 80, 80, 255), "IRQ 0 raised"}});
        for (const auto& m : f.timerEntered) marks.push_back({&m, {IM_COL32(255, 140, 140, 255), "timer handler"}});
        for (const auto& m : f.timerRearmed) {
            std::snprintf(text, sizeof text, "timer re-armed (%u)", m.value);
            marks.push_back({&m, {IM_COL32(255, 255, 80, 255), text}});
        }
        for (const auto& m : f.startWritten) {
            std::snprintf(text, sizeof text, "start written %04Xh", m.value);
            marks.push_back({&m, {IM_COL32(80, 220, 255, 255), text}});
        }
        for (const auto& m : f.startLatched) {
            std::snprintf(text, sizeof text, "start latched %04Xh", m.value);
            marks.push_back({&m, {kShownColour, text}});
        }
        std::stable_sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.first->time < b.first->time; });
        for (const auto& [m, what] : marks) mark(*m, what.first, what.second.c_str());
        if (f.text && !f.textColourByLine.empty()) {
            const float sx = at.x + kTimelineWidth - kStripWidth;
            for (std::size_t line = 0; line < f.textColourByLine.size(); ++line) {
                const float ly = y(static_cast<std::uint32_t>(line));
                dl->AddRectFilled(ImVec2(sx, ly), ImVec2(sx + kStripWidth, ly + scale), Colour(f.textColourByLine[line]));
            }
            dl->AddRect(ImVec2(sx - 1, at.y - 1), ImVec2(sx + kStripWidth + 1, y(static_cast<std::uint32_t>(f.textColourByLine.size())) + 1),
                        IM_COL32(255, 255, 255, 120));
        }
        ImGui::Dummy(ImVec2(kTimelineWidth, h));
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(IM_COL32(230, 60, 230, 255)), "vertical retrace");
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(kDrawnColour), "program drawing (the /d span)");
        if (f.text) ImGui::Text("strip: text colour per scanline");
        ImGui::EndGroup();
    }

    void Dac(const pc::FrameInspection& f)
    {
        ImGui::BeginGroup();
        ImGui::Text("DAC, 256 entries");
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        for (int i = 0; i < 256; ++i) {
            const float x = at.x + static_cast<float>(i % 16) * kDacCell;
            const float y = at.y + static_cast<float>(i / 16) * kDacCell;
            dl->AddRectFilled(ImVec2(x, y), ImVec2(x + kDacCell - 1, y + kDacCell - 1), DacColour(f.dac[static_cast<std::size_t>(i)]));
            for (std::size_t r = 0; r < pc::kBallRamps.size(); ++r)
                if (i >= pc::kBallRamps[r] && i < pc::kBallRamps[r] + static_cast<int>(pc::kRampLength))
                    dl->AddRect(ImVec2(x - 1, y - 1), ImVec2(x + kDacCell, y + kDacCell), kRampColours[r]);
        }
        ImGui::Dummy(ImVec2(16 * kDacCell, 16 * kDacCell));
        if (ImGui::IsItemHovered()) {
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            const int cx = static_cast<int>((mouse.x - at.x) / kDacCell);
            const int cy = static_cast<int>((mouse.y - at.y) / kDacCell);
            if (cx >= 0 && cx < 16 && cy >= 0 && cy < 16) {
                const auto& c = f.dac[static_cast<std::size_t>(cy * 16 + cx)];
                ImGui::SetTooltip("entry %d: %u %u %u", cy * 16 + cx, c[0], c[1], c[2]);
            }
        }
        for (std::size_t r = 0; r < pc::kBallRamps.size(); ++r)
            ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(kRampColours[r]), "ball ramp %u..%u", pc::kBallRamps[r],
                               pc::kBallRamps[r] + pc::kRampLength - 1);
        ImGui::EndGroup();
    }

    SDL_Window* window_;
    SDL_Renderer* renderer_;
    std::array<SDL_Texture*, 2> pages_{};
    std::array<SDL_Texture*, 2> planes_{};
    SDL_Texture* cells_ = nullptr;
    std::vector<std::uint32_t> image_;
    std::vector<std::uint32_t> scratch_;
};

}  // namespace

std::unique_ptr<InspectorWindow> OpenInspectorWindow(SDL_Window* beside, std::string* error)
{
    int x = 0;
    int y = 0;
    int w = 0;
    SDL_GetWindowPosition(beside, &x, &y);
    SDL_GetWindowSize(beside, &w, nullptr);
    SDL_Window* window = SDL_CreateWindow("quenz inspector", x + w + 8, y, kWidth, kHeight, SDL_WINDOW_RESIZABLE);
    if (!window) {
        *error = std::string("quenz: --inspect: no window for the inspector: ") + SDL_GetError();
        return nullptr;
    }
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
        *error = std::string("quenz: --inspect: no renderer for the inspector: ") + SDL_GetError();
        SDL_DestroyWindow(window);
        return nullptr;
    }
    return std::make_unique<ImGuiInspector>(window, renderer);
}

}  // namespace host
