// The framework and the game write the device layer's records under the names they are known by.
#pragma once

#include "platform/gfx/Device.h"
#include "platform/math/Math.h"

using D3DCAPS8 = plat::Caps;
using D3DPRESENT_PARAMETERS = plat::PresentParameters;
using D3DSURFACE_DESC = plat::SurfaceDesc;
using D3DDISPLAYMODE = plat::DisplayMode;
using D3DADAPTER_IDENTIFIER8 = plat::AdapterIdentifier;
using D3DMATERIAL8 = plat::Material;
using D3DLIGHT8 = plat::Light;
using D3DVIEWPORT8 = plat::Viewport;
using D3DLOCKED_RECT = plat::LockedRect;
using D3DXVECTOR3 = plat::Vec3;
using D3DXVECTOR4 = plat::Vec4;
using D3DXMATRIX = plat::Matrix;
using D3DXQUATERNION = plat::Quat;
using D3DXPLANE = plat::Plane;
using LPDIRECT3D8 = plat::GfxSystem*;
using LPDIRECT3DDEVICE8 = plat::GfxDevice*;
using LPDIRECT3DTEXTURE8 = plat::Texture*;
using LPDIRECT3DVERTEXBUFFER8 = plat::VertexBuffer*;
using LPDIRECT3DINDEXBUFFER8 = plat::IndexBuffer*;
using LPDIRECT3DSURFACE8 = plat::Surface*;
using HINSTANCE = void*;
