/*
 * Builds a level from its folder and keeps its models and ambient sounds in two linked lists. Load
 * enters the folder, reads and checks the scene description, makes the grids and models, returns
 * to the old directory, and then registers the models with the grids and reads sounds and spawn
 * points. A model's position in its list is the mesh index given to both grids, so the list must
 * keep the order of the scene file. A failure before the grids are made ends in a pair of empty
 * grids.
 */
#include "game/Level.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "game/LevelFiles.h"
#include "game/Model.h"
#include "game/PlayerTable.h"

namespace {

constexpr DWORD kCollisionCellSize = 100, kDrawingCellSize = 500;

// Puts the working directory back on every way out of the load.
class WorkingDirectoryGuard {
public:
    // If the current directory cannot be read there is nothing to return to; Load then gives up
    // before it changes directory, and Restore does nothing.
    WorkingDirectoryGuard() { m_saved = std::filesystem::current_path(m_error); }
    ~WorkingDirectoryGuard() { Restore(); }
    bool ok() const { return !m_error; }
    // Load calls this early, because the sound and spawn files are found from the old directory.
    // The flag turns the destructor's later call into a no-op.
    void Restore() {
        if (m_error || m_restored) return;
        std::error_code ec;
        std::filesystem::current_path(m_saved, ec);
        m_restored = true;
    }

private:
    std::filesystem::path m_saved;
    std::error_code m_error;
    bool m_restored = false;
};

std::string ForwardSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

}  // namespace

// Applies sounds.cfg: one segment per sound, one node per instance; instances past the segment's 40
// voices are read (so the next sound stays aligned) but make nothing.
class CLevel::SoundReader : public SoundConfigSink {
public:
    SoundReader(CLevel* level, const std::string& folder) : m_level(level), m_folder(folder) {}

    // A count of 1 or less gives one voice. A count of 60 gives 40 voices: instances 0 to 39 get a
    // node and settings, and the other 20 are passed over.
    void NewSound(int32_t count, const std::string& file) override {
        const bool oneVoice = count <= 1;
        const DWORD voices = oneVoice ? 1 : DWORD(std::min<int32_t>(count, int32_t(MAX_SOUND_VOICES)));
        m_segment = new CSoundSegment(voices, oneVoice ? SOUND_MODE_CURRENT : SOUND_MODE_CALLER);
        m_instance = 0;
        m_level->AppendSound(m_segment, 0);
        m_level->m_audio->LoadSound((m_folder + "/sounds/" + file).c_str(), m_segment);
    }
    void Position(float x, float y, float z) override {
        if (Voiced()) m_level->m_audio->SetSoundPosition(x, y, z, m_segment, m_instance);
    }
    void Velocity(float x, float y, float z) override {
        if (Voiced()) m_level->m_audio->SetSoundVelocity(x, y, z, m_segment, m_instance);
    }
    void Distances(float minimum, float maximum) override {
        if (Voiced()) m_level->m_audio->SetSoundDistances(minimum, maximum, m_segment, m_instance);
    }
    // Counts on even past the last voice, so that the settings that follow are dropped by Voiced
    // instead of landing on an earlier instance.
    void NextInstance() override {
        ++m_instance;
        if (Voiced()) m_level->AppendSound(m_segment, m_instance);
    }

private:
    bool Voiced() const { return m_segment && m_instance < MAX_SOUND_VOICES; }

    CLevel* m_level;
    std::string m_folder;
    CSoundSegment* m_segment = nullptr;
    DWORD m_instance = 0;
};

CLevel::CLevel(LPDIRECT3DDEVICE8 device) : m_device(device) {}

// The sounds are stopped while their list is still whole, since StopSounds walks it to find the
// segments.
CLevel::~CLevel() {
    for (LevelModelNode* n = m_models; n;) {
        LevelModelNode* next = n->m_next;
        n->m_model->Destroy();
        delete n->m_model;
        delete n;
        n = next;
    }
    m_models = nullptr;
    StopSounds();
    // The segments' voices live on the audio manager's output, which outlives the level.
    for (LevelSoundNode* n = m_sounds; n;) {
        LevelSoundNode* next = n->m_next;
        // Only instance 0 deletes the shared segment. Nodes of the same sound further on hold a
        // stale pointer by then, but this loop reads only their instance number.
        if (n->m_instance == 0) delete n->m_segment;
        delete n;
        n = next;
    }
    m_sounds = nullptr;
}

void CLevel::SetAudioAndPlayers(CAudioManager* audio, CPlayerTable* players) {
    m_audio = audio;
    m_players = players;
}

// Appends at the tail, because the position becomes the mesh index. The walk starts at the address
// of the head pointer, so an empty list needs no case of its own.
void CLevel::AppendModel(CModel* model) {
    auto* node = new LevelModelNode{model, nullptr};
    LevelModelNode** link = &m_models;
    while (*link) link = &(*link)->m_next;
    *link = node;
}

void CLevel::AppendSound(CSoundSegment* segment, DWORD instance) {
    auto* node = new LevelSoundNode{segment, instance, nullptr};
    LevelSoundNode** link = &m_sounds;
    while (*link) link = &(*link)->m_next;
    *link = node;
}

// Leaves the level with valid grids, so the later device calls work as they do after a good load.
// Either out pointer may be null.
void CLevel::FailedLoad(CCellGrid** collisionGrid, CCellGrid** drawingGrid) {
    // Grids without cells: every lookup is empty, so the game runs on with no station.
    m_collisionGrid = new CCellGrid(m_device, kCollisionCellSize, 0, 0, 0, 1);
    m_drawingGrid = new CCellGrid(m_device, kDrawingCellSize, 0, 0, 0, 0);
    if (collisionGrid) *collisionGrid = m_collisionGrid;
    if (drawingGrid) *drawingGrid = m_drawingGrid;
}

bool CLevel::Load(const char* name, CCellGrid** collisionGrid, CCellGrid** drawingGrid) {
    WorkingDirectoryGuard cwd;
    std::error_code ec;
    if (!cwd.ok() || !name) {
        FailedLoad(collisionGrid, drawingGrid);
        return false;
    }
    std::filesystem::current_path(ForwardSlashes(name) + "/", ec);
    if (ec) {
        FailedLoad(collisionGrid, drawingGrid);
        return false;
    }
    // The full path is taken while inside the folder, so the model paths built from it stay valid
    // after the old directory is back.
    const std::string levelPath = std::filesystem::current_path(ec).string();
    std::string text;
    SceneInfo scene;
    if (ec || !ReadLevelTextFile("SceneInfo.txt", &text) || !ReadSceneInfo(text, &scene)) {
        cwd.Restore();
        FailedLoad(collisionGrid, drawingGrid);
        return false;
    }
    // Extents that are not positive, or a collision grid too large to hold, are a broken file.
    const int32_t extents[3] = {scene.extentX, scene.extentY, scene.extentZ};
    bool sane = true;
    uint64_t cells = 1;
    for (int32_t e : extents) {
        sane = sane && e > 0;
        // Extents of 5000, 2000 and 1000 give 50 * 20 * 10 = 10000 collision cells. The limit is
        // tested after each axis, before the next factor is applied, and once an axis fails the
        // product becomes 0 and sane stays false.
        cells *= sane ? uint64_t(e) / kCollisionCellSize : 0;
        sane = sane && cells <= kMaxGridCells;
    }
    if (!sane) {
        cwd.Restore();
        FailedLoad(collisionGrid, drawingGrid);
        return false;
    }
    CCellGrid* collision = new CCellGrid(m_device, kCollisionCellSize, DWORD(scene.extentX), DWORD(scene.extentY),
                                         DWORD(scene.extentZ), 1);
    CCellGrid* drawing = new CCellGrid(m_device, kDrawingCellSize, DWORD(scene.extentX), DWORD(scene.extentY),
                                       DWORD(scene.extentZ), 0);
    if (collisionGrid) *collisionGrid = collision;
    if (drawingGrid) *drawingGrid = drawing;

    for (const SceneModelEntry& entry : scene.models) {
        std::string path = levelPath + "/" + ForwardSlashes(entry.file);
        // A name that does not fit keeps its mesh id with a model that loads nothing.
        if (entry.tooLong || path.size() > kLevelMaxPath) path.clear();
        AppendModel(new CModel(m_device, path.c_str(), entry.flag));
    }
    // Both cell files are named relative to the level folder, so they must be read before the
    // directory is put back.
    collision->Load("CollisionCubes.dat");
    drawing->Load("GraphicCubes.dat");
    m_collisionGrid = collision;
    m_drawingGrid = drawing;
    cwd.Restore();

    // Needs both grid members set and the model list complete, as it registers each model with
    // each grid.
    SetDevice(m_device);
    LoadSoundsAndSpawnPoints(name);
    return true;
}

// Expects the directory from before the load, as the name is relative to it. A missing file, audio
// manager or player table skips only its own part, and Load still reports success. Spawn points
// beyond those in the file are left as they were.
void CLevel::LoadSoundsAndSpawnPoints(const char* name) {
    const std::string folder = ForwardSlashes(name ? name : "");
    std::string text;
    if (m_audio && ReadLevelTextFile(folder + "/sounds/sounds.cfg", &text)) {
        SoundReader reader(this, folder);
        ReadSoundConfig(ReadLevelLines(text), &reader);
    }
    if (m_players && ReadLevelTextFile(folder + "/Respawns.txt", &text)) {
        const std::vector<D3DXMATRIX> points = ReadSpawnPoints(ReadLevelLines(text), m_players->GetSpawnPointCount());
        for (size_t i = 0; i < points.size(); ++i) m_players->SetSpawnPoint(int32_t(i), points[i]);
    }
}

// Can run again for a new device: the index restarts at 0, so each model is registered under the
// same number as before.
void CLevel::SetDevice(LPDIRECT3DDEVICE8 device) {
    m_device = device;
    if (m_collisionGrid) m_collisionGrid->SetDevice(device);
    if (m_drawingGrid) m_drawingGrid->SetDevice(device);
    int index = 0;
    for (LevelModelNode* n = m_models; n; n = n->m_next, ++index) {
        if (m_collisionGrid) m_collisionGrid->hrBuildBuffers(n->m_model, index);
        if (m_drawingGrid) m_drawingGrid->hrBuildBuffers(n->m_model, index);
    }
}

void CLevel::RestoreDevice(LPDIRECT3DDEVICE8 device) {
    m_device = device;
    if (m_collisionGrid) m_collisionGrid->SetDevice(device);
    if (m_drawingGrid) m_drawingGrid->SetDevice(device);
    int index = 0;
    for (LevelModelNode* n = m_models; n; n = n->m_next, ++index) {
        n->m_model->hrRestore(device);
        if (m_collisionGrid) m_collisionGrid->hrBuildBuffers(n->m_model, index);
        if (m_drawingGrid) m_drawingGrid->hrBuildBuffers(n->m_model, index);
    }
}

// The nodes stay in the list, so RestoreDevice finds the same models in the same order.
void CLevel::ReleaseModelResources() {
    for (LevelModelNode* n = m_models; n; n = n->m_next) n->m_model->Release();
}

void CLevel::StartSounds() {
    if (!m_audio) return;
    for (LevelSoundNode* n = m_sounds; n; n = n->m_next) m_audio->PlayOnVoice(n->m_segment, n->m_instance, SOUND_REPEAT_FOREVER);
}

// StopSound takes a whole segment, so the node of instance 0 stands for all of them: a sound with
// three instances gets three play calls but one stop call.
void CLevel::StopSounds() {
    if (!m_audio) return;
    for (LevelSoundNode* n = m_sounds; n; n = n->m_next)
        if (n->m_instance == 0) m_audio->StopSound(n->m_segment);
}
