#include "widgets/menus.hpp"

#include <memory>
#include <set>

#include "widgets/closing_click.hpp"
#include "widgets/message_boxes.hpp"

namespace vt6::ui::widgets {

namespace {

MenuPresenter& presenter() {
    static MenuPresenter current;
    return current;
}

// Guards the spot of the release that chooses an item as the release is
// handled. The menu reports its choice only later, and on a busy machine the
// second press of a double-click on the item, already queued behind the
// release, reached what the menu had covered before the report came.
class ChoosingRelease final : public juce::MouseListener {
public:
    explicit ChoosingRelease(juce::Time shownAt) : shownAt_(shownAt) {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i) before_.insert(desktop.getComponent(i));
        desktop.addGlobalMouseListener(this);
    }
    ~ChoosingRelease() override { juce::Desktop::getInstance().removeGlobalMouseListener(this); }
    ChoosingRelease(const ChoosingRelease&) = delete;
    ChoosingRelease& operator=(const ChoosingRelease&) = delete;

    bool guarded() const { return guarded_; }

    void mouseUp(const juce::MouseEvent& e) override {
        auto* top = e.eventComponent != nullptr ? e.eventComponent->getTopLevelComponent() : nullptr;
        // A release on a menu's window that ended the menu.
        if (guarded_ || top == nullptr || before_.count(top) != 0 || top->isCurrentlyModal(false)) return;
        guarded_ = true;
        swallowRestOfClickAfter(shownAt_);
    }

private:
    juce::Time shownAt_;
    std::set<juce::Component*> before_;
    bool guarded_ = false;
};

}  // namespace

void setMenuPresenter(MenuPresenter next) { presenter() = std::move(next); }

void showMenuAsync(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                   std::function<void(int)> onResult, juce::Component* themedBy) {
    juce::PopupMenu themed(menu);
    if (themedBy == nullptr) themedBy = options.getTargetComponent();
    if (themedBy == nullptr) themedBy = options.getParentComponent();
    if (themedBy != nullptr) themed.setLookAndFeel(&themedBy->getLookAndFeel());
    if (const auto& present = presenter()) {
        present(themed, options, std::move(onResult));
        return;
    }
    juce::Component::SafePointer<juce::Component> before(juce::Component::getCurrentlyFocusedComponent());
    const juce::Time shownAt = juce::Desktop::getInstance().getMainMouseSource().getLastMouseDownTime();
    auto release = std::make_shared<ChoosingRelease>(shownAt);
    themed.showMenuAsync(options, [before, shownAt, release, callback = std::move(onResult)](int result) {
        restoreKeyboardFocus(before.getComponent());
        // The second press of a double-click on the item would land on
        // whatever the menu covered.
        if (result != 0 && !release->guarded()) swallowRestOfClickAfter(shownAt);
        if (callback) callback(result);
    });
}

}  // namespace vt6::ui::widgets
