#pragma once
// The root of the node classes: the load state that reading a file and loading
// its dependencies advance.
#include "foundation/TWString.h"

#include <cstdint>

namespace TW {

namespace LoadState {
inline constexpr std::int32_t New = 0;
inline constexpr std::int32_t BeingRead = 2;
inline constexpr std::int32_t Read = 3;
inline constexpr std::int32_t Ready = 6; // dependencies loaded
} // namespace LoadState

class Resource {
public:
    Resource() = default;
    Resource(const Resource&) = default;
    Resource& operator=(const Resource&) = default;
    virtual ~Resource() = default;

    // Nodes and scene graphs answer this by their own rules.
    virtual bool isReady() const { return m_loadState > LoadState::Read; }
    // Nodes that play or show a file answer its name.
    virtual TWString GetFileName() const { return TWString(); }

    std::int32_t loadState() const { return m_loadState; }
    void setLoadState(std::int32_t state) { m_loadState = state; }

protected:
    std::int32_t m_loadState = LoadState::New;
};

} // namespace TW
