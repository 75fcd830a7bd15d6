// Enumeration of adapters, devices, display modes, depth formats and the start device.
#include <algorithm>
#include <cstdlib>

#include "framework/GraphicsApp.h"

// Orders by format value, highest first, then by width and height, lowest first, so modes of one
// format stand together. D3DFMT_R5G6B5 (23) sorts ahead of D3DFMT_X8R8G8B8 (22), which puts those
// 16-bit modes before the 32-bit ones.
int CGraphicsApp::CompareDisplayModes(const D3DDISPLAYMODE* a, const D3DDISPLAYMODE* b) {
    int32_t fa = static_cast<int32_t>(a->Format), fb = static_cast<int32_t>(b->Format);
    if (fa > fb) return -1;
    if (fa < fb) return 1;
    if (a->Width < b->Width) return -1;
    if (a->Width > b->Width) return 1;
    if (a->Height < b->Height) return -1;
    if (a->Height > b->Height) return 1;
    return 0;
}

// Takes the first candidate that meets the application's minimum depth and stencil bits and that
// the device accepts. A null depthFormat just asks whether one exists; on FALSE the output is not
// written.
BOOL CGraphicsApp::FindDepthFormat(UINT ordinal, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT* depthFormat) {
    struct Candidate {
        D3DFORMAT format;
        DWORD depth, stencil;
    };
    // Table order is the preference. With minimums of 16 and 0, D16 is tried first; with a stencil
    // minimum of 4, D16, D15S1 and D24X8 are skipped and D24S8 is the first one tried.
    static const Candidate candidates[] = {{D3DFMT_D16, 16, 0},   {D3DFMT_D15S1, 15, 1},   {D3DFMT_D24X8, 24, 0},
                                           {D3DFMT_D24S8, 24, 8}, {D3DFMT_D24X4S4, 24, 4}, {D3DFMT_D32, 32, 0}};
    for (const Candidate& c : candidates) {
        if (c.depth < m_minDepthBits || c.stencil < m_minStencilBits) continue;
        if (FAILED(m_d3d->CheckDeviceFormat(ordinal, type, displayFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                            c.format)))
            continue;
        // A format that exists as a depth surface may still not work with this render target
        // format, so the pairing is checked separately.
        if (FAILED(m_d3d->CheckDepthStencilMatch(ordinal, type, displayFormat, displayFormat, c.format))) continue;
        if (depthFormat) *depthFormat = c.format;
        return TRUE;
    }
    return FALSE;
}

// Fills m_adapters with the adapters, devices and modes the application can use, then picks the
// windowed device to start on. Later code relies on the current adapter, device and mode indices
// set here.
HRESULT CGraphicsApp::hrEnumerateDevices() {
    static const D3DDEVTYPE types[2] = {D3DDEVTYPE_HAL, D3DDEVTYPE_REF};
    static const char* const typeNames[2] = {"HAL", "REF"};
    // What was seen of hardware devices over all adapters examined. It serves to explain the
    // choice if the start device turns out to be the reference one.
    bool halExists = false, halHasMode = false, halWindowed = false, halDesktopWindowed = false;
    m_adapterCount = 0;
    UINT ordinals = m_d3d->GetAdapterCount();
    for (UINT ordinal = 0; ordinal < ordinals; ++ordinal) {
        if (m_adapterCount >= kMaxAdapters) break;  // further adapters are left out
        // The slot is counted at the end of the loop, and then only if a device was found;
        // otherwise the next adapter reuses it. The index can therefore differ from the Direct3D
        // ordinal.
        AdapterEntry& a = m_adapters[m_adapterCount];
        a = AdapterEntry{};
        m_d3d->GetAdapterIdentifier(ordinal, D3DENUM_NO_WHQL_LEVEL, &a.identifier);
        a.identifier.Description[sizeof(a.identifier.Description) - 1] = '\0';
        m_d3d->GetAdapterDisplayMode(ordinal, &a.desktopMode);
        a.deviceCount = 0;
        a.currentDevice = 0;

        // Working lists: distinct modes of at least 640 x 400 and their formats, both bounded.
        D3DDISPLAYMODE modes[kMaxWorkingModes];
        UINT modeCount = 0;
        D3DFORMAT formats[kMaxWorkingFormats];
        UINT formatCount = 0;
        // The desktop format takes slot 0, and the later tests of f == 0 and confirmed[0] depend
        // on that.
        formats[formatCount++] = a.desktopMode.Format;
        UINT total = m_d3d->GetAdapterModeCount(ordinal);
        for (UINT i = 0; i < total; ++i) {
            D3DDISPLAYMODE m;
            if (FAILED(m_d3d->EnumAdapterModes(ordinal, i, &m))) continue;
            if (m.Width < 640 || m.Height < 400) continue;
            bool dup = false;
            // The refresh rate is not compared, so 640 x 480 at 60 Hz and at 75 Hz become one
            // entry.
            for (UINT j = 0; j < modeCount && !dup; ++j)
                dup = modes[j].Width == m.Width && modes[j].Height == m.Height && modes[j].Format == m.Format;
            if (dup) continue;
            bool formatKnown = false;
            for (UINT f = 0; f < formatCount && !formatKnown; ++f) formatKnown = formats[f] == m.Format;
            if (!formatKnown) {
                if (formatCount >= kMaxWorkingFormats) continue;  // a 21st format: its modes are left out
                formats[formatCount++] = m.Format;
            }
            if (modeCount >= kMaxWorkingModes) continue;
            // One entry now stands for several rates, so no particular rate is kept.
            m.RefreshRate = 0;
            modes[modeCount++] = m;
        }
        // Sorting comes before the device pass because mode indices, and with them the default
        // mode, follow this order.
        std::qsort(modes, modeCount, sizeof(D3DDISPLAYMODE), [](const void* x, const void* y) {
            return CompareDisplayModes(static_cast<const D3DDISPLAYMODE*>(x), static_cast<const D3DDISPLAYMODE*>(y));
        });

        for (int t = 0; t < 2; ++t) {
            if (a.deviceCount >= kMaxDevices) break;
            // As with adapters, a device without modes is not counted, so the reference device may
            // overwrite a hardware entry that came to nothing.
            DeviceEntry& d = a.devices[a.deviceCount];
            d = DeviceEntry{};
            d.type = types[t];
            d.typeName = typeNames[t];
            m_d3d->GetDeviceCaps(ordinal, d.type, &d.caps);
            bool confirmed[kMaxWorkingFormats] = {};
            DWORD behaviour[kMaxWorkingFormats] = {};
            D3DFORMAT depth[kMaxWorkingFormats] = {};
            for (UINT f = 0; f < formatCount; ++f) {
                D3DFORMAT fmt = formats[f];
                // The last argument asks about full-screen use; windowed ability is judged
                // separately from the caps.
                if (FAILED(m_d3d->CheckDeviceType(ordinal, d.type, fmt, fmt, FALSE))) continue;
                if (d.type == D3DDEVTYPE_HAL) {
                    halExists = true;
                    if (d.caps.Caps2 & D3DCAPS2_CANRENDERWINDOWED) {
                        halWindowed = true;
                        if (f == 0) halDesktopWindowed = true;
                    }
                }
                bool accepted = false;
                if (d.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) {
                    // Tried from the least to the most CPU involvement. The pure device needs its
                    // own capability bit, so without it the search begins at plain hardware
                    // processing. hrCheckDevice lets the application refuse a combination.
                    const DWORD tries[3] = {D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE,
                                            D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DCREATE_MIXED_VERTEXPROCESSING};
                    for (int i = 0; i < 3 && !accepted; ++i) {
                        if (i == 0 && !(d.caps.DevCaps & D3DDEVCAPS_PUREDEVICE)) continue;
                        if (SUCCEEDED(hrCheckDevice(&d.caps, tries[i], fmt))) {
                            behaviour[f] = tries[i];
                            accepted = true;
                        }
                    }
                }
                // Reached by devices without hardware transform and by those whose hardware modes
                // were all refused.
                if (!accepted && SUCCEEDED(hrCheckDevice(&d.caps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, fmt))) {
                    behaviour[f] = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
                    accepted = true;
                }
                if (!accepted) continue;
                confirmed[f] = true;
                if (m_useDepthBuffer) {
                    // A format without a fitting depth buffer is withdrawn again, although the
                    // hardware flags set above stay true.
                    if (!FindDepthFormat(ordinal, d.type, fmt, &depth[f])) confirmed[f] = false;
                }
            }
            for (UINT m = 0; m < modeCount; ++m) {
                if (d.modeCount >= kMaxModes) break;
                for (UINT f = 0; f < formatCount; ++f) {
                    // Each mode inherits the behaviour and depth format found for its colour
                    // format. Formats are distinct in the list, so the first match ends the
                    // search.
                    if (!confirmed[f] || formats[f] != modes[m].Format) continue;
                    d.modes[d.modeCount++] =
                        ModeEntry{modes[m].Width, modes[m].Height, modes[m].Format, behaviour[f], depth[f]};
                    if (d.type == D3DDEVTYPE_HAL) halHasMode = true;
                    break;
                }
            }
            // Default full-screen mode: the first 16-bit 640 x 480, else the last 640 x 480, else mode 0.
            d.currentMode = 0;
            bool found16 = false, found = false;
            for (UINT m = 0; m < d.modeCount; ++m) {
                const ModeEntry& e = d.modes[m];
                if (e.width != 640 || e.height != 480) continue;
                // With 640 x 480 in R5G6B5 at index 0 and in X8R8G8B8 at index 5, index 0 is taken
                // and index 5 no longer changes it. Without a 16-bit entry each later match
                // overwrites the earlier one.
                if (!found16 &&
                    (e.format == D3DFMT_R5G6B5 || e.format == D3DFMT_X1R5G5B5 || e.format == D3DFMT_A1R5G5B5)) {
                    d.currentMode = m;
                    found16 = true;
                }
                if (!found16) {
                    d.currentMode = m;
                    found = true;
                }
            }
            (void)found;
            // A window shares the desktop's format, so windowed use needs that format confirmed as
            // well as the capability bit.
            if (confirmed[0] && (d.caps.Caps2 & D3DCAPS2_CANRENDERWINDOWED)) {
                d.canRenderWindowed = TRUE;
                d.windowed = TRUE;
            }
            if (d.modeCount > 0) ++a.deviceCount;
        }
        if (a.deviceCount > 0) ++m_adapterCount;
    }

    if (m_adapterCount == 0) return ERR_APP_NO_DEVICE;
    // The first windowed device wins in adapter order. Within an adapter hardware comes before
    // reference, but a reference device on the first adapter still beats hardware on the second.
    for (UINT i = 0; i < m_adapterCount; ++i) {
        for (UINT j = 0; j < m_adapters[i].deviceCount; ++j) {
            if (!m_adapters[i].devices[j].windowed) continue;
            m_adapters[i].currentDevice = j;
            m_currentAdapter = i;
            m_windowed = TRUE;
            if (m_adapters[i].devices[j].type == D3DDEVTYPE_REF) {
                // The tests run from the most basic condition upwards and the first unmet one is
                // reported. If hardware has modes and can draw in windows, but not in the desktop
                // format, the result is ERR_APP_HAL_NO_DESKTOP_WINDOW.
                HRESULT why = !halExists            ? ERR_APP_NO_HAL
                              : !halHasMode         ? ERR_APP_HAL_UNFIT
                              : !halWindowed        ? ERR_APP_HAL_NO_WINDOW
                              : !halDesktopWindowed ? ERR_APP_HAL_NO_DESKTOP_WINDOW
                                                    : ERR_APP_HAL_UNFIT_DESKTOP;
                // This is a notice and its result is ignored: the start goes on with the reference
                // device.
                hrShowError(why, ERRBOX_REFERENCE);
            }
            return S_OK;
        }
    }
    return ERR_APP_NO_WINDOWED_DEVICE;
}
