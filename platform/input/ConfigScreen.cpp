// The input configuration screen: a modal Dear ImGui screen over the window's last frame with one
// tab per device and one row per action; a click on a row's control waits for the player to use
// the control wanted on that device.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "platform/input/InputConfig.h"
#include "platform/window/Window.h"

namespace plat {

namespace {

// A single static instance, so presses set through ConfigScreenPressesForTesting are the ones the
// screen reads.
ConfigScreenPresses& Presses() {
    static ConfigScreenPresses presses;
    return presses;
}

// Reads and clears in one step, so that one simulated press acts once and not on each following
// frame.
bool Take(bool* flag) {
    bool v = *flag;
    *flag = false;
    return v;
}

}  // namespace

ConfigScreenPresses& ConfigScreenPressesForTesting() {
    return Presses();
}

// Runs until the callback returns false or RunModal ends by itself. S_OK means the player
// confirmed; leaving any other way gives DIERR_CANCELLED. Nothing here undoes bindings changed in
// the model before a cancel.
HRESULT RunConfigScreen(InputConfigModel& model, HWND window) {
    if (!Window::IsWindow(window)) return DIERR_INVALIDPARAM;
    enum class Outcome { Open, Ok, Cancel } outcome = Outcome::Open;
    size_t shownDevice = 0;
    const std::string title = (model.title().empty() ? std::string("Input") : model.title()) + " - Configure Input";
    bool closed = !RunModal(window, [&] {
        ConfigScreenPresses& press = Presses();
        // Taken before the widgets run, because a click below can start or cancel a wait within
        // the same frame. Escape is judged by this value and the one at the end.
        const bool wasCapturing = model.capturing();
        ImGuiIO& io = ImGui::GetIO();
        // On a display smaller than 640x480 the screen shrinks to fit.
        const ImVec2 size(std::min(640.0f, io.DisplaySize.x), std::min(480.0f, io.DisplaySize.y));
        ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                                ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSize(size, ImGuiCond_Always);
        ImGui::Begin(title.c_str(), nullptr,
                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                         ImGuiWindowFlags_NoSavedSettings);
        if (model.DeviceCount() == 0) {
            ImGui::TextUnformatted("No input device is attached.");
        } else if (model.editable()) {
            ImGui::TextWrapped(
                "Click a control, then press the key or button or move the axis you want on that device.");
        } else {
            ImGui::TextUnformatted("The controls of each device.");
        }
        ImGui::Separator();
        // Height kept free under the table for the separator and the row of buttons; passed as a
        // negative size, it makes the table stop that far above the bottom.
        const float footer = ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().ItemSpacing.y;
        if (ImGui::BeginTabBar("devices")) {
            for (size_t d = 0; d < model.DeviceCount(); ++d) {
                // ImGui hides the text after "##" but uses it for the identity, so two devices
                // with the same name still get separate tabs.
                std::string tab = model.DeviceName(d) + "##" + std::to_string(d);
                // A simulated press on another device first switches the tab; the press itself
                // stays pending until that tab's rows are drawn.
                ImGuiTabItemFlags tabFlags =
                    (press.device == static_cast<int>(d) && shownDevice != d) ? ImGuiTabItemFlags_SetSelected : 0;
                // The rest of the loop body runs only for the selected tab, so shownDevice ends up
                // as the device that "Reset to defaults" works on.
                if (!ImGui::BeginTabItem(tab.c_str(), nullptr, tabFlags)) continue;
                shownDevice = d;
                if (ImGui::BeginTable("actions", 2,
                                      ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY,
                                      ImVec2(0, -footer))) {
                    ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 0.55f);
                    ImGui::TableSetupColumn("Control", ImGuiTableColumnFlags_WidthStretch, 0.45f);
                    ImGui::TableHeadersRow();
                    for (size_t a = 0; a < model.ActionCount(); ++a) {
                        ImGui::TableNextRow();
                        ImGui::TableNextColumn();
                        // Locked if the action is fixed for all devices or if this device cannot
                        // bind it.
                        const bool fixed = model.ActionFixed(a) || !model.CanBind(d, a);
                        if (fixed) ImGui::BeginDisabled();
                        ImGui::TextUnformatted(model.ActionName(a).c_str());
                        ImGui::TableNextColumn();
                        std::string label;
                        if (model.capturing() && model.captureDevice() == d && model.captureAction() == a)
                            label = model.ActionIsAxis(a) ? "Move an axis..." : "Press a key or button...";
                        else
                            label = model.BindingName(d, a).empty() ? "(none)" : model.BindingName(d, a);
                        // The row index keeps buttons apart when several show the same text, such
                        // as "(none)".
                        label += "##" + std::to_string(a);
                        bool clicked = ImGui::Button(label.c_str(), ImVec2(-1, 0));
                        if (press.device == static_cast<int>(d) && press.action == static_cast<int>(a)) {
                            clicked = true;
                            // Cleared even when the row turns out to be locked, so the press is
                            // not tried again.
                            press.device = press.action = -1;
                        }
                        // Disabling the row stops real clicks but not simulated ones, hence the
                        // repeated check of fixed. A wait on another row is dropped before the new
                        // one begins.
                        if (clicked && model.editable() && !fixed) {
                            if (model.capturing()) model.CancelCapture();
                            model.BeginCapture(d, a);
                        }
                        if (fixed) ImGui::EndDisabled();
                    }
                    ImGui::EndTable();
                }
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
        ImGui::Separator();
        if (model.editable()) {
            // Take runs before the device count is tested, so a simulated reset is used up even
            // with no device attached.
            if ((ImGui::Button("Reset to defaults") || Take(&press.reset)) && model.DeviceCount()) {
                // Ends a pending wait first, so it cannot bind a control over the restored
                // defaults.
                model.CancelCapture();
                model.ResetDefaults(shownDevice);
            }
            ImGui::SameLine();
            if (ImGui::Button("OK") || Take(&press.ok)) outcome = Outcome::Ok;
            ImGui::SameLine();
            if (ImGui::Button("Cancel") || Take(&press.cancel)) outcome = Outcome::Cancel;
        } else {
            if (ImGui::Button("Close") || Take(&press.ok)) outcome = Outcome::Ok;
            // There is no cancel button here; a simulated cancel is discarded so that it does not
            // carry over to a later screen.
            Take(&press.cancel);
        }
        // Escape leaves the screen, unless it just ended a wait for a control.
        if (!wasCapturing && !model.capturing() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
            outcome = Outcome::Cancel;
        ImGui::End();
        return outcome == Outcome::Open;
    });
    // The screen can end while a row is still waiting, for example by a click on OK, and the model
    // must not be left capturing.
    model.CancelCapture();
    // A false result from RunModal counts as cancelled, whatever outcome holds.
    if (closed || outcome != Outcome::Ok) return DIERR_CANCELLED;
    return S_OK;
}

}  // namespace plat
