// A real device (Mesa under Xvfb) set up as the game draws its effects, texture files written into a
// scratch game folder, and the frames saved for a person to look at.
#pragma once

#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/DeviceFixture.h"
#include "support/TempDir.h"

namespace effectstest {

using Texel = std::function<uint32_t(int x, int y)>;  // 0xRRGGBB, y = 0 the top row

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Uncompressed 24-bit TGA, rows bottom-up.
inline void WriteTga(const std::string& path, int w, int h, const Texel& texel) {
    std::vector<uint8_t> b(18, 0);
    b[2] = 2;
    b[12] = uint8_t(w), b[13] = uint8_t(w >> 8), b[14] = uint8_t(h), b[15] = uint8_t(h >> 8);
    b[16] = 24;
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = texel(x, y);
            b.push_back(uint8_t(c)), b.push_back(uint8_t(c >> 8)), b.push_back(uint8_t(c >> 16));
        }
    WriteBytes(path, b);
}

// 24-bit BMP, rows bottom-up.
inline void WriteBmp(const std::string& path, int w, int h, const Texel& texel) {
    std::vector<uint8_t> b = testsupport::SolidBmp(w, h, 0);
    const int row = (w * 3 + 3) & ~3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = texel(x, y);
            uint8_t* p = &b[54 + size_t(h - 1 - y) * row + size_t(x) * 3];
            p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
        }
    WriteBytes(path, b);
}

// The colour in the middle half of the picture, black around it (black becomes transparent).
inline Texel Centre(uint32_t rgb, int size) {
    return [rgb, size](int x, int y) {
        const int q = size / 4;
        return (x >= q && x < size - q && y >= q && y < size - q) ? rgb : 0u;
    };
}

class EffectsDevice : public testsupport::DeviceFixture {
protected:
    const UINT view_;
    explicit EffectsDevice(UINT view = 128) : view_(view) { width_ = height_ = view; }

    // The camera at the origin looking along +z (90 degrees), lighting on without lights and with
    // white ambient light, stage 0 modulating the texture by the lit colour, as the game sets them.
    void GameScene() {
        PlainScene();
        dev_->SetRenderState(D3DRS_LIGHTING, TRUE);
        dev_->SetRenderState(D3DRS_AMBIENT, 0x00FFFFFF);
        dev_->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
        dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        dev_->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        dev_->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    }
    void Background(D3DCOLOR colour) {
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, 1.0f, 0);
    }
    void SetPlainMaterial(float ambient, float emissive) {
        plat::Material m;
        m.Diffuse = {1, 1, 1, 1};
        m.Ambient = {ambient, ambient, ambient, 1};
        m.Emissive = {emissive, emissive, emissive, 1};
        dev_->SetMaterial(&m);
    }
    // The pixel at (x, y) from the centre of the view.
    uint32_t At(const std::vector<uint32_t>& px, int dx, int dy) const {
        return px[size_t(int(view_) / 2 + dy) * view_ + size_t(int(view_) / 2 + dx)];
    }
    void Save(const std::string& name) {
        std::vector<uint32_t> px = Pixels();
        const std::string dir = std::string(VOLTRIX_BINARY_DIR) + "/test-output";
        std::filesystem::create_directories(dir);
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(px.data(), int(view_), int(view_), 32, int(view_) * 4,
                                                            SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(IMG_SavePNG(s, (dir + "/" + name + ".png").c_str()), 0);
        SDL_FreeSurface(s);
    }
};

}  // namespace effectstest
