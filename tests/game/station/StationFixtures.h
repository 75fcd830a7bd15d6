// Cell nodes on a real device for the collision and grid tests: triangles given as positions and
// index lists become a 32-byte-vertex buffer, a 16-bit index buffer and a CellDrawNode list.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "game/CellGrid.h"
#include "support/DeviceFixture.h"

namespace stationtest {

using V = plat::Vec3;

// The nodes made on the fixture's device, released at the end of the test.
class NodeFixture : public testsupport::DeviceFixture {
protected:
    void TearDown() override {
        for (auto& n : nodes_) {
            if (n->m_indexBuffer) n->m_indexBuffer->Release();
        }
        nodes_.clear();
        for (auto* vb : buffers_) vb->Release();
        buffers_.clear();
        DeviceFixture::TearDown();
    }

    plat::VertexBuffer* Vertices(const std::vector<V>& positions) {
        plat::VertexBuffer* vb = nullptr;
        EXPECT_EQ(dev_->CreateVertexBuffer(UINT(positions.size() * 32), 0, 0x112, D3DPOOL_MANAGED, &vb), D3D_OK);
        BYTE* data = nullptr;
        vb->Lock(0, 0, &data, 0);
        std::memset(data, 0, positions.size() * 32);
        for (size_t i = 0; i < positions.size(); ++i) std::memcpy(data + i * 32, &positions[i], 12);
        vb->Unlock();
        buffers_.push_back(vb);
        return vb;
    }

    // One node over vb; with noIndexBuffer it stays as an unregistered node.
    CellDrawNode* Node(plat::VertexBuffer* vb, const std::vector<WORD>& indices, CellDrawNode* after = nullptr,
                       bool noIndexBuffer = false) {
        auto node = std::make_unique<CellDrawNode>();
        node->m_indexCount = DWORD(indices.size());
        node->m_vertexCount = vb ? vb->size() / 32 : 0;
        node->m_vertexBuffer = vb;
        if (!noIndexBuffer && !indices.empty()) {
            EXPECT_EQ(dev_->CreateIndexBuffer(UINT(indices.size() * 2), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                              &node->m_indexBuffer),
                      D3D_OK);
            BYTE* data = nullptr;
            node->m_indexBuffer->Lock(0, 0, &data, 0);
            std::memcpy(data, indices.data(), indices.size() * 2);
            node->m_indexBuffer->Unlock();
        }
        if (after) after->m_next = node.get();
        nodes_.push_back(std::move(node));
        return nodes_.back().get();
    }

    // A list of one node holding the given triangles (three corners each).
    CellDrawNode* Triangles(const std::vector<V>& corners) {
        std::vector<WORD> idx;
        for (size_t i = 0; i < corners.size(); ++i) idx.push_back(WORD(i));
        return Node(Vertices(corners), idx);
    }

    std::vector<std::unique_ptr<CellDrawNode>> nodes_;
    std::vector<plat::VertexBuffer*> buffers_;
};

}  // namespace stationtest
