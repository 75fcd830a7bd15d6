// CModel on real OpenGL: the generated models, materials with and without textures, missing files,
// release and reload from the model's own folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "game/Model.h"
#include "support/DeviceFixture.h"
#include "support/ModelFixtures.h"
#include "support/TempDir.h"

using namespace plat;

namespace {

class ModelTest : public testsupport::DeviceFixture {
protected:
    void WriteFile(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    void WriteBmp(const std::string& path, uint32_t rgb) {
        auto b = testsupport::SolidBmp(4, 4, rgb);
        WriteFile(path, std::string(b.begin(), b.end()));
    }
    // Lit by the ambient light alone, so each material shows as its ambient colour times its texture.
    void AmbientScene() {
        PlainScene();
        dev_->SetRenderState(D3DRS_LIGHTING, TRUE);
        dev_->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    }
    testsupport::TempDir dir_;
};

TEST_F(ModelTest, GeneratedModelsLoadWithTheirMaterials) {
    const struct {
        const char* folder;
        const char* file;
    } models[] = {{"Gfx/SpaceCrafts/Harvane", "Harvane.x"},
                  {"Gfx/SpaceCrafts/Harvane", "HarvaneNose.x"},
                  {"Gfx/Bullets/Badassbullet", "Badassbullet.x"},
                  {"Gfx/CommonObjects", "Torusknot.x"}};
    for (const auto& m : models) {
        SCOPED_TRACE(m.file);
        const std::string folder = std::string(VOLTRIX_GAME_DIR) + "/" + m.folder;
        testsupport::ScopedCwd cwd(folder);
        CModel model(dev_, (folder + "/" + m.file).c_str(), 0);
        ASSERT_NE(model.GetMesh(), nullptr);
        EXPECT_EQ(model.GetMesh()->GetFVF(), 0x112u);
        ASSERT_GE(model.GetMaterialCount(), 1u);
        int textured = 0;
        for (DWORD i = 0; i < model.GetMaterialCount(); ++i) {
            const Material& mat = model.GetMaterials()[i];
            EXPECT_EQ(mat.Ambient.r, mat.Diffuse.r);
            EXPECT_EQ(mat.Ambient.g, mat.Diffuse.g);
            EXPECT_EQ(mat.Ambient.b, mat.Diffuse.b);
            EXPECT_EQ(mat.Ambient.a, mat.Diffuse.a);
            textured += model.GetTextures()[i] != nullptr;
        }
        EXPECT_GE(textured, 1) << "no texture found in the model's folder";
        EXPECT_EQ(model.hrDraw(), S_OK);
        model.Destroy();
    }
}

// The textured material really samples its texture (red, not white) and the untextured one shows
// its diffuse colour through the ambient copy; texture stage 0 is empty for it.
TEST_F(ModelTest, TwoMaterialsOneWithoutTexture) {
    WriteBmp(dir_.file("red.bmp"), 0xFF0000);
    WriteFile(dir_.file("halves.x"), testsupport::TwoMaterialX("red.bmp"));
    testsupport::ScopedCwd cwd(dir_.path());
    CModel model(dev_, "halves.x", 7);
    EXPECT_EQ(model.GetTag(), 7);
    EXPECT_EQ(model.GetFileName(), "halves.x");
    ASSERT_EQ(model.GetMaterialCount(), 2u);
    EXPECT_NE(model.GetTextures()[0], nullptr);
    EXPECT_EQ(model.GetTextures()[1], nullptr);
    EXPECT_EQ(model.GetMaterials()[1].Ambient.g, 1.0f);

    AmbientScene();
    dev_->BeginScene();
    EXPECT_EQ(model.hrDraw(), S_OK);
    dev_->EndScene();
    ExpectNear(Pixel(16, 32), 0xFFFF0000, 4, "textured half");
    ExpectNear(Pixel(48, 32), 0xFF00FF00, 4, "untextured half");
    Texture* bound = reinterpret_cast<Texture*>(1);
    dev_->GetTexture(0, &bound);
    EXPECT_EQ(bound, nullptr) << "the last material has no texture";
    Material last;
    dev_->GetMaterial(&last);
    EXPECT_EQ(last.Diffuse.g, 1.0f);
    // Loading again over a loaded model replaces its device objects (the fixture checks for leaks).
    const ULONG live = dev_->LiveResources();
    EXPECT_EQ(model.hrLoad("halves.x"), S_OK);
    EXPECT_EQ(dev_->LiveResources(), live);
    model.Destroy();
}

TEST_F(ModelTest, MissingFileDrawsNothing) {
    CModel model(dev_, dir_.file("nothing.x").c_str(), 1);
    EXPECT_EQ(model.GetMesh(), nullptr);
    EXPECT_EQ(model.GetMaterialCount(), 0u);
    EXPECT_EQ(model.GetFileName(), dir_.file("nothing.x"));
    const uint64_t draws = dev_->stats().draws;
    EXPECT_EQ(model.hrDraw(), S_OK);
    EXPECT_EQ(dev_->stats().draws, draws);
    EXPECT_EQ(model.hrLoad(dir_.file("nothing.x").c_str()), E_FAIL);
    model.Destroy();
}

// Reload goes into the model's folder, so a texture named by its bare name is found there, and the
// current directory comes back, also when the file has gone. After a failed reload the model keeps
// its material count but draws nothing.
TEST_F(ModelTest, ReleaseAndReloadFromOwnFolder) {
    const std::string folder = dir_.file("Gfx/Thing");
    WriteBmp(folder + "/red.bmp", 0xFF0000);
    WriteFile(folder + "/halves.x", testsupport::TwoMaterialX("red.bmp"));
    std::filesystem::create_directories(dir_.file("elsewhere"));
    testsupport::ScopedCwd cwd(dir_.file("elsewhere"));

    // Loaded from elsewhere: the texture name does not resolve against this directory.
    CModel model(dev_, (folder + "/halves.x").c_str(), 0);
    ASSERT_NE(model.GetMesh(), nullptr);
    EXPECT_EQ(model.GetTextures()[0], nullptr);

    model.Release();
    EXPECT_EQ(model.GetMesh(), nullptr);
    EXPECT_EQ(model.GetMaterialCount(), 2u);
    EXPECT_EQ(model.hrRestore(dev_), S_OK);
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir_.file("elsewhere")));
    ASSERT_NE(model.GetMesh(), nullptr);
    EXPECT_NE(model.GetTextures()[0], nullptr) << "reload did not look in the model's folder";
    AmbientScene();
    model.hrDraw();
    ExpectNear(Pixel(16, 32), 0xFFFF0000, 4, "after reload");

    model.Release();
    std::filesystem::remove(folder + "/halves.x");
    EXPECT_EQ(model.hrRestore(dev_), E_FAIL);
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir_.file("elsewhere")));
    EXPECT_EQ(model.GetMesh(), nullptr);
    EXPECT_EQ(model.GetMaterialCount(), 2u);
    const uint64_t draws = dev_->stats().draws;
    EXPECT_EQ(model.hrDraw(), S_OK);
    EXPECT_EQ(dev_->stats().draws, draws);
    model.Destroy();
}

// A bare file name reloads from the current directory; a vanished folder makes the reload fail
// instead of loading a file of the same name from wherever we are.
TEST_F(ModelTest, ReloadWithoutFolder) {
    WriteFile(dir_.file("halves.x"), testsupport::TwoMaterialX("red.bmp"));
    testsupport::ScopedCwd cwd(dir_.path());
    CModel model(dev_, "halves.x", 0);
    ASSERT_NE(model.GetMesh(), nullptr);
    model.Release();
    EXPECT_EQ(model.hrRestore(dev_), S_OK);
    EXPECT_NE(model.GetMesh(), nullptr);
    model.Destroy();

    // A relative path with a folder: from inside the folder only the bare name is right.
    WriteFile(dir_.file("Gfx/Thing/halves.x"), testsupport::TwoMaterialX("red.bmp"));
    CModel nested(dev_, "Gfx/Thing/halves.x", 0);
    ASSERT_NE(nested.GetMesh(), nullptr);
    nested.Release();
    EXPECT_EQ(nested.hrRestore(dev_), S_OK);
    EXPECT_NE(nested.GetMesh(), nullptr);
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir_.path()));
    nested.Destroy();

    CModel gone(dev_, dir_.file("sub/halves.x").c_str(), 0);
    EXPECT_EQ(gone.GetMesh(), nullptr);
    EXPECT_EQ(gone.hrReload(), E_FAIL);
    EXPECT_EQ(gone.GetMesh(), nullptr);
    gone.Destroy();
}

// Installed in a folder whose name holds a backslash: the path is taken as it is, on the first load
// and on a reload, while a texture name written in the model file has its backslashes turned.
TEST_F(ModelTest, AFolderNameWithABackslashIsTakenAsItIs) {
    const std::string folder = dir_.file("Games\\Voltrix") + "/Gfx/Thing";
    WriteBmp(folder + "/Tex/red.bmp", 0xFF0000);
    WriteFile(folder + "/halves.x", testsupport::TwoMaterialX("Tex\\red.bmp"));
    std::filesystem::create_directories(dir_.file("elsewhere"));
    CModel* model = nullptr;
    {
        testsupport::ScopedCwd cwd(folder);
        model = new CModel(dev_, (folder + "/halves.x").c_str(), 0);
    }
    ASSERT_NE(model->GetMesh(), nullptr);
    EXPECT_NE(model->GetTextures()[0], nullptr);
    model->Release();
    testsupport::ScopedCwd cwd(dir_.file("elsewhere"));
    EXPECT_EQ(model->hrRestore(dev_), S_OK);
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir_.file("elsewhere")));
    ASSERT_NE(model->GetMesh(), nullptr);
    EXPECT_NE(model->GetTextures()[0], nullptr);
    model->Destroy();
    delete model;
}

}  // namespace
