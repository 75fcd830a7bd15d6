// The loaded level: one folder below the working directory with its description "SceneInfo.txt",
// its models, the two cell files, "sounds\sounds.cfg" and "Respawns.txt". The load makes the two
// cell grids and hands them to the caller, who destroys them after the level; the level keeps the
// models and the ambient sounds, passes device changes on to models and grids, and stops its sounds
// when it goes.
//
// Game thread only. The load changes the process's working directory and puts it back before it
// returns.
#pragma once

#include "framework/AudioManager.h"
#include "framework/D3DNames.h"
#include "game/CellGrid.h"

class CModel;
class CPlayerTable;

struct LevelModelNode {
    CModel* m_model = nullptr;  // owned
    LevelModelNode* m_next = nullptr;
};

// One instance of a level sound; the instances of one sound share its segment, which the node of
// instance 0 owns.
struct LevelSoundNode {
    CSoundSegment* m_segment = nullptr;
    DWORD m_instance = 0;
    LevelSoundNode* m_next = nullptr;
};

class CLevel {
public:
    explicit CLevel(LPDIRECT3DDEVICE8 device);
    ~CLevel();
    CLevel(const CLevel&) = delete;
    CLevel& operator=(const CLevel&) = delete;

    // Must precede the load.
    void SetAudioAndPlayers(CAudioManager* audio, CPlayerTable* players);
    // Loads the level folder. On failure (the folder, its description or its header unusable, or
    // extents that give no sane grid) both grids are handed out empty, so the game runs on without a
    // station; the result says whether the level loaded.
    bool Load(const char* name, CCellGrid** collisionGrid, CCellGrid** drawingGrid);
    void LoadSoundsAndSpawnPoints(const char* name);
    // Stores the device in the level and both grids and registers every model in both.
    void SetDevice(LPDIRECT3DDEVICE8 device);
    // The same, after each model has loaded itself again for the new device.
    void RestoreDevice(LPDIRECT3DDEVICE8 device);
    void ReleaseModelResources();
    // Every sound instance plays endlessly.
    void StartSounds();
    void StopSounds();

    // For tests and tools.
    const LevelModelNode* GetModelList() const { return m_models; }
    const LevelSoundNode* GetSoundList() const { return m_sounds; }

private:
    class SoundReader;
    void AppendModel(CModel* model);
    void AppendSound(CSoundSegment* segment, DWORD instance);
    void FailedLoad(CCellGrid** collisionGrid, CCellGrid** drawingGrid);

    LPDIRECT3DDEVICE8 m_device;
    CCellGrid* m_collisionGrid = nullptr;
    CCellGrid* m_drawingGrid = nullptr;
    CAudioManager* m_audio = nullptr;
    CPlayerTable* m_players = nullptr;
    LevelModelNode* m_models = nullptr;
    LevelSoundNode* m_sounds = nullptr;
};
