// The overlay's own save, as its Save button starts it, for the tests that
// drive it with real keys.
#pragma once

#include "editor/ui/zem_edit_overlay.hpp"

namespace vt6::ui::zemedit {

class ZemEditOverlayFallbacksAccess {
public:
    explicit ZemEditOverlayFallbacksAccess(ZemEditOverlay& o) : o_(o) {}
    void save() { o_.doSave({}); }

private:
    ZemEditOverlay& o_;
};

}  // namespace vt6::ui::zemedit
