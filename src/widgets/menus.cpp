#include "widgets/menus.hpp"

#include "widgets/closing_click.hpp"
#include "widgets/message_boxes.hpp"

namespace vt6::ui::widgets {

namespace {

MenuPresenter& presenter() {
    static MenuPresenter current;
    return current;
}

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
    themed.showMenuAsync(options, [before, shownAt, callback = std::move(onResult)](int result) {
        restoreKeyboardFocus(before.getComponent());
        // The second press of a double-click on the item would land on
        // whatever the menu covered.
        if (result != 0) swallowRestOfClickAfter(shownAt);
        if (callback) callback(result);
    });
}

}  // namespace vt6::ui::widgets
