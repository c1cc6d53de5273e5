#include "config/LightLinkSettings.h"

namespace kx {

KXCComplexType::HelpMap LightLinksBase::helpTexts() const {
    // The quoted text (spelling included) is what users see in the options UI.
    return {
        {"enabled",
         "Should these light-links be used for this bake target? If false, light-links can still "
         "be inherited from the input shape if sourceType is a Shape."},
        {"lights", "Names of the lights that the mode applies to"},
        {"mode",
         "Including: only the listed lights reach the bake target; Excluding: every light but "
         "the listed ones reaches it"},
    };
}

} // namespace kx
