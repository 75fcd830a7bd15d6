// The level on a real device with sound on the loopback output: the generated "Ruvido3" loaded in
// full, flown through, and broken level folders that fail cleanly or load what they can.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "framework/AudioManager.h"
#include "game/Level.h"
#include "game/LevelFiles.h"
#include "game/Model.h"
#include "game/PlayerTable.h"
#include "support/AudioFixtures.h"
#include "support/DeviceFixture.h"
#include "support/Loopback.h"
#include "support/ModelFixtures.h"
#include "support/TempDir.h"
#include "tests/game/station/StationPass.h"

using plat::Vec3;

namespace {

// Loads levels through CLevel on a real device and checks what a load hands out: the model and
// sound lists, the collision and drawing grids, and the spawn points in the player table. The
// fixture's Load drops the previous level before it runs the new one from the given folder, and
// Summarise walks the live lists into plain numbers. Those numbers are compared with the level's
// files parsed by the test itself, with an earlier load, or with a table of expected outcomes. The
// audio manager and player table are shared by the loads and have to outlive the level that points
// to them.
const std::string kGameDir = VOLTRIX_GAME_DIR;

// What a loaded level holds, to compare loads.
struct Summary {
    int models = 0, modelsWithMesh = 0;
    // In each two-element array, index 0 is the collision grid and 1 the drawing grid, the order
    // in which Summarise lists them.
    int counts[2][3] = {};
    // A record counts only when the file record and its draw node agree; it is registered when
    // that node also has an index buffer. A cell adds at most one mismatch, since the walk of that
    // cell ends there.
    int records[2] = {}, registered[2] = {}, mismatched[2] = {};
    // The sum of the index counts tells loads apart that have the same number of records but
    // different contents.
    uint64_t indices[2] = {};
    int soundNodes = 0, soundsLoaded = 0;
    // The defaulted comparison covers every field, so a field added here takes part in the load
    // comparisons without further work.
    bool operator==(const Summary&) const = default;
};

class LevelTest : public testsupport::DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        // A fatal assertion in the base set-up only returns from that function, so a skip or
        // failure has to be looked for here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(out_.ok());
        audio_ = std::make_unique<CAudioManager>();
        ASSERT_EQ(audio_->Init(), S_OK);
        audio_->SetListenerFactors(0, 1, 1);
        audio_->SetListenerPosition(0, 0, 0);
        // The table runs without a camera; the joins in Spawn pass FALSE, so none of them is the
        // own ship's, whose join would snap one.
        players_ = std::make_unique<CPlayerTable>(dev_, nullptr);
    }
    // The level was handed raw pointers to the table and the audio manager, so it goes before
    // them. The device goes last, because the level and the table were both given it.
    void TearDown() override {
        Unload();
        players_.reset();
        audio_.reset();
        DeviceFixture::TearDown();
    }

    // The application's order: the level first, then its grids.
    void Unload() {
        level_.reset();
        // The loop takes the addresses of the members so that it can null them. That makes a
        // second Unload harmless, as when TearDown follows a test that has already unloaded.
        for (CCellGrid** g : {&collision_, &drawing_}) {
            if (*g) (*g)->Destroy();
            delete *g;
            *g = nullptr;
        }
    }

    // Spawn point i as a ship placed there sees it.
    plat::Matrix Spawn(int i) {
        players_->JoinShip(0, 0, 0, FALSE, "probe", i);
        plat::Matrix m;
        players_->GetShipMatrix(0, &m);
        // Slot 0 is reset after each reading, so that the next call can join it with another spawn
        // point.
        players_->ResetShip(0);
        return m;
    }

    // The level object and both grids are kept even when the load fails, so callers can go on to
    // inspect what a broken folder left behind. The return value is the level's own verdict.
    bool Load(const std::string& folder, const char* name) {
        Unload();
        level_ = std::make_unique<CLevel>(dev_);
        level_->SetAudioAndPlayers(audio_.get(), players_.get());
        testsupport::ScopedCwd cwd(folder);
        // Taken after the change of folder, so the check is that Load comes back to this folder
        // and not to the one the test program started in.
        const auto before = std::filesystem::current_path();
        const bool ok = level_->Load(name, &collision_, &drawing_);
        EXPECT_EQ(std::filesystem::current_path(), before) << "the working directory is put back";
        // Required of failed loads too: Summarise uses both grids without a null check.
        EXPECT_NE(collision_, nullptr);
        EXPECT_NE(drawing_, nullptr);
        return ok;
    }

    Summary Summarise() const {
        Summary s;
        for (const LevelModelNode* m = level_->GetModelList(); m; m = m->m_next) {
            ++s.models;
            s.modelsWithMesh += m->m_model->GetMesh() != nullptr;
        }
        const CCellGrid* grids[2] = {collision_, drawing_};
        for (int g = 0; g < 2; ++g) {
            // n points into the summary itself, so the call below fills s.counts[g] and the loops
            // use the same three numbers as limits.
            int* n = s.counts[g];
            grids[g]->GetCellCounts(&n[0], &n[1], &n[2]);
            for (int x = 0; x < n[0]; ++x)
                for (int y = 0; y < n[1]; ++y)
                    for (int z = 0; z < n[2]; ++z) {
                        const CellRecordNode* r = grids[g]->GetRecordList(x, y, z);
                        // The loop runs while either list has a node left. If one list is longer,
                        // the body is entered with the other pointer null and the cell is counted
                        // as mismatched instead of passing unnoticed.
                        for (const CellDrawNode* d = grids[g]->GetCellList(x, y, z); d || r; ) {
                            if (!d || !r || d->m_indexCount != r->m_indexCount || d->m_meshId != r->m_meshId) {
                                ++s.mismatched[g];
                                // Once the lists disagree, later nodes can't be paired, so the
                                // rest of this cell is left out of the counts.
                                break;
                            }
                            ++s.records[g];
                            s.indices[g] += r->m_indexCount;
                            s.registered[g] += d->m_indexBuffer != nullptr;
                            d = d->m_next, r = r->m_next;
                        }
                    }
        }
        for (const LevelSoundNode* n = level_->GetSoundList(); n; n = n->m_next) {
            ++s.soundNodes;
            s.soundsLoaded += n->m_segment->HasSound();
        }
        return s;
    }

    // Declared ahead of the audio manager, so it is constructed first and destroyed last.
    testsupport::Loopback out_;
    std::unique_ptr<CAudioManager> audio_;
    std::unique_ptr<CPlayerTable> players_;
    std::unique_ptr<CLevel> level_;
    // Filled in by CLevel::Load but owned by the fixture from then on; Unload destroys and deletes
    // them.
    CCellGrid* collision_ = nullptr;
    CCellGrid* drawing_ = nullptr;
};

// A failed read is reported against the path but does not stop the caller, which gets whatever
// text holds.
std::string ReadFile(const std::string& path) {
    std::string text;
    EXPECT_TRUE(ReadLevelTextFile(path, &text)) << path;
    return text;
}

// Counts by the reader's return value, with a callback that ignores the records. The result
// doesn't depend on the grids, so it can be held against them.
size_t RecordsInFile(const std::string& path) {
    const std::string bytes = ReadFile(path);
    return ReadCellRecords(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), [](const CellFileRecord&) {});
}

// Counts the instances sounds.cfg asks for.
struct InstanceCounter : SoundConfigSink {
    int instances = 0;
    // The first instance of a sound arrives with NewSound and each further one with NextInstance,
    // so both count: a sound with two instances makes one call of each.
    void NewSound(int32_t, const std::string&) override { ++instances; }
    void Position(float, float, float) override {}
    void Velocity(float, float, float) override {}
    void Distances(float, float) override {}
    void NextInstance() override { ++instances; }
};

TEST_F(LevelTest, GeneratedStationLoadsCompletely) {
    ASSERT_TRUE(Load(kGameDir, "Ruvido3"));
    const Summary s = Summarise();

    SceneInfo scene;
    ASSERT_TRUE(ReadSceneInfo(ReadFile(kGameDir + "/Ruvido3/SceneInfo.txt"), &scene));
    EXPECT_EQ(s.models, int(scene.models.size()));
    EXPECT_EQ(s.modelsWithMesh, s.models) << "every model loads";
    // Collision cells are 100 units wide and drawing cells 500, so an extent of 1000 gives 10 and
    // 2 cells along that axis.
    const int extents[3] = {scene.extentX, scene.extentY, scene.extentZ};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s.counts[0][k], extents[k] / 100);
        EXPECT_EQ(s.counts[1][k], extents[k] / 500);
    }
    EXPECT_EQ(s.mismatched[0] + s.mismatched[1], 0) << "records and nodes pair up";
    EXPECT_EQ(size_t(s.records[0]), RecordsInFile(kGameDir + "/Ruvido3/CollisionCubes.dat"));
    EXPECT_EQ(size_t(s.records[1]), RecordsInFile(kGameDir + "/Ruvido3/GraphicCubes.dat"));
    // Without this, a level with empty cell files would satisfy the equalities around it.
    EXPECT_GT(s.records[0], 0);
    EXPECT_EQ(s.registered[0], s.records[0]) << "every collision record registered";
    EXPECT_EQ(s.registered[1], s.records[1]) << "every drawing record registered";

    // Every sound instance has its node, and every sound loaded.
    InstanceCounter counter;
    ReadSoundConfig(ReadLevelLines(ReadFile(kGameDir + "/Ruvido3/sounds/sounds.cfg")), &counter);
    EXPECT_GT(counter.instances, 0);
    EXPECT_EQ(s.soundNodes, counter.instances);
    EXPECT_EQ(s.soundsLoaded, s.soundNodes);

    // All eight spawn points, as the file gives them, each in open space inside the grid.
    const auto spawns = ReadSpawnPoints(ReadLevelLines(ReadFile(kGameDir + "/Ruvido3/Respawns.txt")), 8);
    // Fatal, because the loop below indexes all eight entries.
    ASSERT_EQ(spawns.size(), 8u);
    CCollider collider;
    for (int i = 0; i < 8; ++i) {
        const plat::Matrix m = Spawn(i);
        // Compared exactly, without a tolerance: the table has to hand back the matrix that was
        // read, not one worked out again.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_EQ(m.m[r][c], spawns[size_t(i)].m[r][c]) << "spawn " << i;
        // Row 3 of the matrix holds the position and row 2, used below, the forward axis.
        const Vec3 at(m.m[3][0], m.m[3][1], m.m[3][2]);
        int cell[3];
        collision_->CellOfPosition(at.x, at.y, at.z, cell);
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(cell[k] >= 0 && cell[k] < s.counts[0][k]) << "spawn " << i;
        const Vec3 forward(m.m[2][0], m.m[2][1], m.m[2][2]);
        // A sphere of radius 20 moved 5 units forward, the same radius and step as in the corridor
        // test, must touch nothing.
        EXPECT_FALSE(stationtest::SweepAgainstStation(*collision_, collider, at, at + forward * 5, 20))
            << "spawn " << i << " starts clear";
    }
}

TEST_F(LevelTest, SoundsStartWhereTheFilePlacesThem) {
    ASSERT_TRUE(Load(kGameDir, "Ruvido3"));
    level_->StartSounds();
    for (const LevelSoundNode* n = level_->GetSoundList(); n; n = n->m_next)
        EXPECT_TRUE(n->m_segment->IsVoicePlaying(n->m_instance)) << "instance " << n->m_instance;

    // Where a sound sits it is loud; at the hub, far from every one, quiet.
    auto loudness = [&](float x, float y, float z) {
        audio_->SetListenerPosition(x, y, z);
        // This first stretch after moving the listener is rendered but not measured, so the level
        // is taken only from sound that follows it. Render's return value serves as the start of
        // the new stretch in the recording.
        out_.Render(4096);
        const size_t from = out_.Render(8820);
        const auto l = testsupport::Level(out_.recorded(), from, from + 8820);
        return l.left + l.right;
    };
    std::vector<std::string> lines = ReadLevelLines(ReadFile(kGameDir + "/Ruvido3/sounds/sounds.cfg"));
    ASSERT_GE(lines.size(), 5u);
    const float sx = ReadLevelNumber(lines[2]), sy = ReadLevelNumber(lines[3]), sz = ReadLevelNumber(lines[4]);
    const double near = loudness(sx, sy, sz);
    const double far = loudness(0, 0, 0);
    EXPECT_GT(near, 3 * far) << "first sound at " << sx << " " << sy << " " << sz;
    EXPECT_GT(far, 0) << "the hub still hears the station";

    level_->StopSounds();
    for (const LevelSoundNode* n = level_->GetSoundList(); n; n = n->m_next)
        EXPECT_FALSE(n->m_segment->IsVoicePlaying(n->m_instance));
}

TEST_F(LevelTest, SameResultLoadedTwiceAndAcrossDeviceChanges) {
    ASSERT_TRUE(Load(kGameDir, "Ruvido3"));
    const Summary first = Summarise();
    // Load unloads first, so this summary comes from entirely new objects.
    ASSERT_TRUE(Load(kGameDir, "Ruvido3"));
    EXPECT_TRUE(Summarise() == first) << "a second load";

    // A reset: managed resources stay.
    plat::PresentParameters pp = dev_->presentParameters();
    ASSERT_EQ(dev_->Reset(&pp), D3D_OK);
    EXPECT_TRUE(Summarise() == first) << "after a reset";

    // Device resources deleted and made again, as around a new device.
    level_->ReleaseModelResources();
    collision_->ReleaseBuffers();
    drawing_->ReleaseBuffers();
    // Only meshes and index buffers may be gone now; the lists stay, and the restore below builds
    // on them.
    const Summary released = Summarise();
    EXPECT_EQ(released.registered[0] + released.registered[1], 0);
    EXPECT_EQ(released.modelsWithMesh, 0);
    // The grids get no call of their own here, so this one call has to bring back their index
    // buffers as well as the models' meshes.
    level_->RestoreDevice(dev_);
    EXPECT_TRUE(Summarise() == first) << "after the device was restored";
}

// A sphere of a ship's radius flown down the middle of every corridor, in steps of a frame's move.
TEST_F(LevelTest, CorridorsAreFreeAndWallsStopTheShip) {
    ASSERT_TRUE(Load(kGameDir, "Ruvido3"));
    CCollider collider;
    constexpr float r = 20, step = 5;
    // Sweeps a sphere along the line in steps and returns true at the first contact. stoppedAt
    // then gets the start of the blocked step, the last centre reached without touching; it is
    // left alone if nothing is hit.
    auto fly = [&](Vec3 from, Vec3 to, Vec3* stoppedAt) {
        const Vec3 dir = plat::Vec3Normalized(to - from);
        const float length = plat::Vec3Length(to - from);
        // Only whole steps are flown, so a remainder shorter than a step would go unchecked. The
        // corridor lengths are multiples of 5: 6200 units make 1240 steps and 2450 make 490.
        for (float t = 0; t + step <= length; t += step) {
            const Vec3 p = from + dir * t, c = from + dir * (t + step);
            if (stationtest::SweepAgainstStation(*collision_, collider, p, c, r)) {
                if (stoppedAt) *stoppedAt = p;
                return true;
            }
        }
        return false;
    };
    // Along both axes through the hub, the spokes and the four chambers; then each corner hall from
    // the two chambers beside it, stopping short of its column.
    struct Path {
        Vec3 from, to;
    };
    std::vector<Path> paths = {{{-3100, 0, 0}, {3100, 0, 0}}, {{0, 0, -3100}, {0, 0, 3100}}};
    for (float sx : {-1.f, 1.f})
        for (float sz : {-1.f, 1.f}) {
            // For sx = sz = 1 this runs from (2600, 0, 0) to (2600, 0, 2450) and the next line
            // from (0, 0, 2600) to (2450, 0, 2600), so the corner is approached from both sides up
            // to 150 units from its centre.
            paths.push_back({{2600 * sx, 0, 0}, {2600 * sx, 0, 2600 * sz - 150 * sz}});
            paths.push_back({{0, 0, 2600 * sz}, {2600 * sx - 150 * sx, 0, 2600 * sz}});
        }
    for (const Path& p : paths) {
        Vec3 at;
        EXPECT_FALSE(fly(p.from, p.to, &at)) << "corridor from " << p.from.x << " " << p.from.z << " to " << p.to.x
                                             << " " << p.to.z << " hit at " << at.x << " " << at.y << " " << at.z;
        EXPECT_FALSE(fly(p.to, p.from, &at)) << "the way back, hit at " << at.x << " " << at.y << " " << at.z;
    }

    // Into the far wall of the +x chamber (x = 3200): the first contact comes on the step that
    // reaches it, at the wall.
    Vec3 at;
    ASSERT_TRUE(fly({3000, 0, 0}, {3400, 0, 0}, &at));
    // With radius 20 the sphere touches the wall when its centre is at 3180. Centres advance by 5
    // from 3000, so the blocked step is the one from 3175 to 3180: 3195 is still short of the
    // wall, and 3200 reaches it.
    EXPECT_LT(at.x + r, 3200);
    EXPECT_GE(at.x + r + step, 3200);
    // The collider reports contacts in units of the sphere's radius, so the wall shows up at 160
    // and has to be multiplied by 20.
    EXPECT_NEAR(collider.ContactPoint().x * r, 3200, 0.05);
    EXPECT_NEAR(collider.ContactPoint().y * r, 0, 0.05);
    // Down onto the hub's floor (y = -400).
    ASSERT_TRUE(fly({0, 0, 500}, {0, -600, 500}, &at));
    // The same reasoning downwards: contact is at a centre of -380, so the last free centre is
    // -375, with the sphere's underside at -395.
    EXPECT_GT(at.y - r, -400);
    EXPECT_LE(at.y - r - step, -400);
    EXPECT_NEAR(collider.ContactPoint().y * r, -400, 0.05);
    // A bullet fired down the +x spoke meets the same wall at the right distance.
    const float d = stationtest::BulletAgainstStation(*collision_, collider, {3000, 0, 0}, {300, 0, 0});
    // The result is a distance in world units, not a fraction of the 300-unit move. The next line
    // shows that -1 stands for no hit.
    EXPECT_NEAR(d, 200, 0.01);
    EXPECT_EQ(stationtest::BulletAgainstStation(*collision_, collider, {0, 0, 0}, {300, 0, 0}), -1);
}

// A small level folder written by a test case.
struct Folder {
    // The defaults describe a level that loads; each case changes only what it is about. An extent
    // of 1000 gives collision cells 0 to 9 on each axis.
    std::string scene = "1000 1000 1000\n0 0 Quad.x\n";
    bool hasScene = true;
    bool sceneBesideFolder = false;  // a good SceneInfo.txt in the working folder itself
    // Contents of CollisionCubes.dat and GraphicCubes.dat. The cases fill only the first, as the
    // expected record counts are for the collision grid.
    std::vector<uint8_t> collision, graphics;
    bool cellFiles = true;
    std::string sounds;  // empty: no sounds.cfg
    std::string spawns;
};

// Appends one cell record: 26 bytes ahead of the indices, then two bytes for each index. The
// default count stands for the real number of indices, so the largest false count that can be
// written is 0xFFFFFFFE.
void Put(std::vector<uint8_t>& out, uint32_t x, uint32_t y, uint32_t z, uint16_t mesh, std::vector<uint16_t> idx,
         uint32_t count = 0xFFFFFFFF) {
    // Writes the low byte first, so the 2-byte value 0x0102 becomes 02 01.
    auto put = [&](uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) out.push_back(uint8_t(v >> (8 * k)));
    };
    put(x, 4), put(y, 4), put(z, 4), put(0, 4), put(mesh, 2), put(8, 4);
    put(count == 0xFFFFFFFF ? uint32_t(idx.size()) : count, 4);
    for (uint16_t i : idx) put(i, 2);
}

// The eight lines of one instance: position, velocity, then the two distances. Only x varies,
// which is enough to tell instances apart.
std::string Instance(float x) {
    std::string s;
    for (float v : {x, 0.f, 0.f, 0.f, 0.f, 0.f, 100.f, 10000.f}) s += std::to_string(v) + "\n";
    return s;
}

TEST_F(LevelTest, BrokenLevelFiles) {
    struct Outcome {
        bool loaded;
        // The record counts are those of the collision grid; spawnsSet counts the spawn points
        // whose matrix is not the identity.
        int models, records, registered, soundNodes, soundsLoaded, spawnsSet;
    };
    struct Case {
        const char* what;
        std::function<void(Folder&)> make;
        Outcome want;
        // The files are written to a folder called Lvl in each case, so any other name asks for a
        // folder that isn't there.
        const char* name = "Lvl";
    };
    std::vector<uint8_t> two;  // two good records in cell (5, 5, 5)
    Put(two, 5, 5, 5, 0, {0, 1, 2});
    Put(two, 5, 5, 5, 0, {4, 5, 6});
    // One complete sound entry. Put after an odd one, it loads only if the reader is still on the
    // right line.
    const std::string beep = "1\nbeep.wav\n" + Instance(0);
    const Case cases[] = {
        {"the level folder is missing", [](Folder&) {}, {false, 0, 0, 0, 0, 0, 0}, "Nowhere"},
        {"the level folder is missing, the working folder has a description",
         [](Folder& f) { f.sceneBesideFolder = true; }, {false, 0, 0, 0, 0, 0, 0}, "Nowhere"},
        {"SceneInfo.txt is missing", [](Folder& f) { f.hasScene = false; }, {false, 0, 0, 0, 0, 0, 0}},
        {"the header is unreadable", [](Folder& f) { f.scene = "a thousand\n"; }, {false, 0, 0, 0, 0, 0, 0}},
        {"a negative extent", [](Folder& f) { f.scene = "1000 -1000 1000 0 0 Quad.x"; }, {false, 0, 0, 0, 0, 0, 0}},
        {"a zero extent", [](Folder& f) { f.scene = "1000 1000 0 0 0 Quad.x"; }, {false, 0, 0, 0, 0, 0, 0}},
        {"a grid too large to hold", [](Folder& f) { f.scene = "2000000000 2000000000 2000000000 0 0 Quad.x"; },
         {false, 0, 0, 0, 0, 0, 0}},
        {"a good folder", [&](Folder& f) { f.collision = two; }, {true, 1, 2, 2, 0, 0, 0}},
        {"the header only", [&](Folder& f) { f.scene = "1000 1000 1000 \n\n", f.collision = two; },
         {true, 0, 2, 0, 0, 0, 0}},
        {"missing cell files", [](Folder& f) { f.cellFiles = false; }, {true, 1, 0, 0, 0, 0, 0}},
        {"a truncated last record",
         [&](Folder& f) {
             f.collision = two;
             Put(f.collision, 5, 5, 5, 0, {0, 1, 2});
             // The cut leaves three of the last record's six index bytes, so that record is
             // dropped and the two before it stay.
             f.collision.resize(f.collision.size() - 3);
         },
         {true, 1, 2, 2, 0, 0, 0}},
        {"an index count of 0xFFFFFFFF",
         [&](Folder& f) {
             f.collision = two;
             // The count claims far more indices than the file holds. Reading ends there, so the
             // good record after it is not reached and two remain, not three.
             Put(f.collision, 5, 5, 5, 0, {0, 1, 2}, 0xFFFFFFFFu - 1);
             Put(f.collision, 5, 5, 5, 0, {0, 1, 2});
         },
         {true, 1, 2, 2, 0, 0, 0}},
        {"an index past the model's eight vertices",
         [&](Folder& f) {
             f.collision = two;
             // Valid indices are 0 to 7. The record stays in its cell but gets no index buffer,
             // hence three records and two registered.
             Put(f.collision, 5, 5, 5, 0, {0, 1, 8});
         },
         {true, 1, 3, 2, 0, 0, 0}},
        {"a record outside the grid, and one for a model that does not exist",
         [&](Folder& f) {
             f.collision = two;
             // Cell 10 is one past the last, so this record is dropped. The next one lies in a
             // valid cell but names a missing model, so it is kept without a buffer.
             Put(f.collision, 10, 5, 5, 0, {0, 1, 2});
             Put(f.collision, 5, 5, 5, 3, {0, 1, 2});
         },
         {true, 1, 3, 2, 0, 0, 0}},
        {"a model that does not load keeps its mesh id",
         [&](Folder& f) {
             // The failed model still takes id 0, so Quad.x is id 1 and the second record finds
             // its mesh. If ids closed up, the first record would wrongly get it.
             f.scene = "1000 1000 1000 0 0 Missing.x 1 0 Quad.x";
             Put(f.collision, 5, 5, 5, 0, {0, 1, 2});
             Put(f.collision, 5, 5, 5, 1, {0, 1, 2});
         },
         {true, 2, 2, 1, 0, 0, 0}},
        {"sounds and spawns",
         [&](Folder& f) {
             f.sounds = beep + "2\nbeep.wav\n" + Instance(1) + Instance(2);
             // Six lines make a spawn point. The second one ends after five, so only the first is
             // set.
             f.spawns = "1\n2\n3\n0\n0\n0\n4\n5\n6\n90\n0\n";
         },
         {true, 1, 0, 0, 3, 3, 1}},
        {"an overlong file-name line is cut, and the next sound stays aligned",
         [&](Folder& f) { f.sounds = "1\nbeep.wav" + std::string(200, ' ') + "x\n" + Instance(0) + beep; },
         {true, 1, 0, 0, 2, 1, 0}},
        {"an overlong count line is cut",
         [&](Folder& f) { f.sounds = "2" + std::string(150, ' ') + "\nbeep.wav\n" + Instance(0) + Instance(1) + beep; },
         {true, 1, 0, 0, 3, 3, 0}},
        {"more instances than voices",
         [&](Folder& f) {
             // 40 of the 45 instances get a node. The lines of the other five still have to be
             // read past, or the entry after them would be misread; with it the total is 41.
             f.sounds = "45\nbeep.wav\n";
             for (int k = 0; k < 45; ++k) f.sounds += Instance(float(k));
             f.sounds += beep;
         },
         {true, 1, 0, 0, 41, 41, 0}},
        {"a model name too long for a path keeps its mesh id",
         [&](Folder& f) {
             f.scene = "1000 1000 1000 0 0 " + std::string(300, 'n') + " 1 0 Quad.x";
             Put(f.collision, 5, 5, 5, 1, {0, 1, 2});
         },
         {true, 2, 1, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir root;
        Folder f;
        c.make(f);
        const std::string dir = root.file("Lvl");
        std::filesystem::create_directories(dir + "/sounds");
        ASSERT_TRUE(testsupport::WriteFile(dir + "/Quad.x", testsupport::TwoMaterialX("none.bmp")));
        ASSERT_TRUE(testsupport::WriteWav(dir + "/sounds/beep.wav", testsupport::Tone(22050, 0.2, 440, 0.5), 22050, 1));
        // Here the working folder holds a good description but the named level folder is missing.
        // The load has to fail and not pick up this file instead.
        if (f.sceneBesideFolder) {
            ASSERT_TRUE(testsupport::WriteFile(root.file("SceneInfo.txt"), f.scene));
        }
        if (f.hasScene) {
            ASSERT_TRUE(testsupport::WriteFile(dir + "/SceneInfo.txt", f.scene));
        }
        // An empty vector still makes a file of zero bytes, which is a different case from no file
        // at all.
        if (f.cellFiles) {
            ASSERT_TRUE(testsupport::WriteFile(dir + "/CollisionCubes.dat",
                                               std::string(f.collision.begin(), f.collision.end())));
            ASSERT_TRUE(testsupport::WriteFile(dir + "/GraphicCubes.dat",
                                               std::string(f.graphics.begin(), f.graphics.end())));
        }
        if (!f.sounds.empty()) {
            ASSERT_TRUE(testsupport::WriteFile(dir + "/sounds/sounds.cfg", f.sounds));
        }
        if (!f.spawns.empty()) {
            ASSERT_TRUE(testsupport::WriteFile(dir + "/Respawns.txt", f.spawns));
        }
        // A new table for each case, so spawn points set by an earlier one can't be counted again.
        // The previous level is already unloaded and no longer points to the old table.
        players_ = std::make_unique<CPlayerTable>(dev_, nullptr);

        EXPECT_EQ(Load(root.path(), c.name), c.want.loaded);
        const Summary s = Summarise();
        EXPECT_EQ(s.models, c.want.models);
        EXPECT_EQ(s.records[0], c.want.records);
        EXPECT_EQ(s.registered[0], c.want.registered);
        EXPECT_EQ(s.mismatched[0], 0);
        EXPECT_EQ(s.soundNodes, c.want.soundNodes);
        EXPECT_EQ(s.soundsLoaded, c.want.soundsLoaded);
        int spawnsSet = 0;
        for (int i = 0; i < 8; ++i) {
            const plat::Matrix m = Spawn(i);
            // A spawn point that no file has set reads back as the identity.
            spawnsSet += plat::MatrixIsIdentity(&m) ? 0 : 1;
        }
        EXPECT_EQ(spawnsSet, c.want.spawnsSet);
        if (!c.want.loaded) {
            int n[3];
            collision_->GetCellCounts(&n[0], &n[1], &n[2]);
            EXPECT_EQ(n[0] * n[1] * n[2], 0) << "a failed load hands out empty grids";
            EXPECT_EQ(collision_->GetCellList(0, 0, 0), nullptr);
        }
        // The game's uses of the grids never fail on what a broken load leaves.
        level_->StartSounds();
        for (const LevelSoundNode* n = level_->GetSoundList(); n; n = n->m_next)
            EXPECT_EQ(n->m_segment->IsVoicePlaying(n->m_instance), n->m_segment->HasSound());
        level_->StopSounds();
        for (const LevelSoundNode* n = level_->GetSoundList(); n; n = n->m_next)
            EXPECT_FALSE(n->m_segment->IsVoicePlaying(n->m_instance)) << "stopped, one instance or many";
        // These calls have no expected result; the test is that they return, even on grids without
        // cells.
        CCollider collider;
        stationtest::SweepAgainstStation(*collision_, collider, {0, 0, 0}, {5, 0, 0}, 20);
        stationtest::BulletAgainstStation(*collision_, collider, {0, 0, 0}, {500, 0, 0});
        drawing_->DrawCell(0, 0, 0, 0);
        // Done before the next case replaces the player table this level points to.
        Unload();
    }
}

}  // namespace
