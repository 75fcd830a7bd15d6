// A graphics system made of tables of capabilities, for enumeration and start-up tests. Device
// creation goes to a real system when one is given (or fails with a chosen code).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/gfx/Device.h"

// Holds the answers for one device type of an adapter. The format sets start empty, so a
// default-made type refuses every display and depth format until a test fills them.
struct FakeDeviceType {
    bool present = true;          // the type check passes for its formats
    std::set<D3DFORMAT> formats;  // display formats the type accepts
    plat::Caps caps;
    std::set<D3DFORMAT> depthFormats;  // depth formats usable with every display format
    std::set<UINT> samples;            // multisample types besides 0
    // A failure code here is returned by CreateDevice before the real system is looked at.
    HRESULT createResult = S_OK;       // S_OK: create through the real system
};

struct FakeAdapter {
    std::string description = "Fake adapter";
    // Reported on its own by GetAdapterDisplayMode; nothing checks that it also appears in modes.
    plat::DisplayMode desktop{1024, 768, 60, D3DFMT_X8R8G8B8};
    std::vector<plat::DisplayMode> modes;
    FakeDeviceType hal, ref;
};

class FakeSystem : public plat::GfxSystem {
public:
    std::vector<FakeAdapter> adapters;
    plat::GfxSystem* real = nullptr;  // not owned
    // Every device creation asked for (adapter, type); copies of the system share the list.
    std::shared_ptr<std::vector<std::pair<UINT, D3DDEVTYPE>>> created =
        std::make_shared<std::vector<std::pair<UINT, D3DDEVTYPE>>>();

    // Sets the windowed-rendering and hardware transform bits and a 4096 texture limit; the other
    // fields keep the defaults of plat::Caps. A test that needs a weaker device changes the
    // returned copy.
    static plat::Caps GoodCaps(D3DDEVTYPE type, UINT ordinal) {
        plat::Caps c;
        c.DeviceType = type;
        c.AdapterOrdinal = ordinal;
        c.Caps2 = D3DCAPS2_CANRENDERWINDOWED;
        c.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
        c.MaxTextureWidth = c.MaxTextureHeight = 4096;
        return c;
    }
    // An adapter with the usual modes; both types accept 16- and 32-bit formats.
    static FakeAdapter Typical(UINT ordinal) {
        FakeAdapter a;
        // Three sizes times two formats give six modes, all at 60 Hz, with both formats of a size
        // next to each other. The first element names std::pair so that the bare braces after it
        // can take the same type.
        for (auto [w, h] : {std::pair{640, 480}, {800, 600}, {1024, 768}})
            for (D3DFORMAT f : {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8})
                a.modes.push_back({static_cast<UINT>(w), static_cast<UINT>(h), 60, f});
        // Both types get equal sets. samples stays empty, so only multisample type 0 passes until
        // a test adds more.
        for (FakeDeviceType* t : {&a.hal, &a.ref}) {
            t->formats = {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8};
            t->depthFormats = {D3DFMT_D16, D3DFMT_D24S8};
        }
        a.hal.caps = GoodCaps(D3DDEVTYPE_HAL, ordinal);
        a.ref.caps = GoodCaps(D3DDEVTYPE_REF, ordinal);
        return a;
    }

    // Shared lookup for the checks below. An adapter out of range gives null, which callers must
    // test; any type other than HAL falls to ref. The pointer leads into adapters, so it goes
    // stale when that vector is resized.
    const FakeDeviceType* Type(UINT a, D3DDEVTYPE t) const {
        if (a >= adapters.size()) return nullptr;
        return t == D3DDEVTYPE_HAL ? &adapters[a].hal : &adapters[a].ref;
    }
    UINT GetAdapterCount() override { return static_cast<UINT>(adapters.size()); }
    HRESULT GetAdapterIdentifier(UINT a, DWORD, plat::AdapterIdentifier* id) override {
        if (a >= adapters.size()) return D3DERR_INVALIDCALL;
        *id = plat::AdapterIdentifier{};
        // snprintf cuts a long description to the field and still terminates it.
        std::snprintf(id->Description, sizeof(id->Description), "%s", adapters[a].description.c_str());
        return S_OK;
    }
    UINT GetAdapterModeCount(UINT a) override {
        return a < adapters.size() ? static_cast<UINT>(adapters[a].modes.size()) : 0;
    }
    HRESULT EnumAdapterModes(UINT a, UINT m, plat::DisplayMode* out) override {
        if (a >= adapters.size() || m >= adapters[a].modes.size()) return D3DERR_INVALIDCALL;
        *out = adapters[a].modes[m];
        return S_OK;
    }
    HRESULT GetAdapterDisplayMode(UINT a, plat::DisplayMode* out) override {
        if (a >= adapters.size()) return D3DERR_INVALIDCALL;
        *out = adapters[a].desktop;
        return S_OK;
    }
    // Only the display format is looked up. The back buffer format and the windowed flag are
    // ignored, so a test cannot make them decide the result.
    HRESULT CheckDeviceType(UINT a, D3DDEVTYPE t, D3DFORMAT display, D3DFORMAT, BOOL) override {
        const FakeDeviceType* d = Type(a, t);
        return d && d->present && d->formats.count(display) ? S_OK : D3DERR_NOTAVAILABLE;
    }
    // Answers from the depth set alone, whatever usage or resource type is asked about. A texture
    // format is therefore refused unless it was put into depthFormats, and present plays no part.
    HRESULT CheckDeviceFormat(UINT a, D3DDEVTYPE t, D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT check) override {
        const FakeDeviceType* d = Type(a, t);
        return d && d->depthFormats.count(check) ? S_OK : D3DERR_NOTAVAILABLE;
    }
    // Uses the same set as CheckDeviceFormat, so a depth format that passes there also matches
    // here.
    HRESULT CheckDepthStencilMatch(UINT a, D3DDEVTYPE t, D3DFORMAT, D3DFORMAT, D3DFORMAT ds) override {
        const FakeDeviceType* d = Type(a, t);
        return d && d->depthFormats.count(ds) ? S_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT CheckDeviceMultiSampleType(UINT a, D3DDEVTYPE t, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE s) override {
        const FakeDeviceType* d = Type(a, t);
        if (!d) return D3DERR_INVALIDCALL;
        // Type 0 means no multisampling and passes for a known adapter even when samples is empty.
        return s == 0 || d->samples.count(s) ? S_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT GetDeviceCaps(UINT a, D3DDEVTYPE t, plat::Caps* caps) override {
        const FakeDeviceType* d = Type(a, t);
        if (!d) return D3DERR_INVALIDCALL;
        *caps = d->caps;
        // The identity fields are overwritten with what was asked, so caps filled in by hand
        // cannot name another adapter or type.
        caps->DeviceType = t;
        caps->AdapterOrdinal = a;
        return S_OK;
    }
    HRESULT CreateDevice(UINT a, D3DDEVTYPE t, HWND focus, DWORD behaviour, plat::PresentParameters* pp,
                         plat::GfxDevice** device) override {
        // Recorded before the checks, so refused and failed attempts are in the list too, in the
        // order they were made.
        created->push_back({a, t});
        const FakeDeviceType* d = Type(a, t);
        if (!d) return D3DERR_INVALIDCALL;
        if (FAILED(d->createResult)) return d->createResult;
        if (!real) return D3DERR_NOTAVAILABLE;
        plat::DisplayMode desk = adapters[a].desktop;
        (void)desk;
        // The real device is made on adapter 0 as HAL whatever was requested. A request for REF on
        // adapter 1 can thus succeed, while created still holds {1, D3DDEVTYPE_REF}.
        return real->CreateDevice(0, D3DDEVTYPE_HAL, focus, behaviour, pp, device);
    }
};
