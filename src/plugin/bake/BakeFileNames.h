// Output file names of the bakes, expanded from the templates a user types
// on a bake layer.
#pragma once

#include <string>
#include <vector>

namespace kx {

class Instance;
class Primitive;
class Shape;
class TextureBakeSettingsBase;

// The texture bake's output path: the settings' directory followed by its
// fileName template with "$r" (render layer), "$b" (bake layer), "$p"
// (pass), "$m" (material), "$s" (shape), "$t" (transform), "$e" (extension
// of imageFormat), "$f" (frame, truncated toward zero) and "$u" (UV set)
// replaced. Material, shape, transform and UV set are the single target's
// ("mtrls", "shapes", "transforms", "uvs" for any other count); a non-empty
// uvSet setting names the UV set whatever the count. Empty when the
// directory or the template is empty.
// The shape's first triangle, else curve segment, else point; null when it
// has none.
[[nodiscard]] const Primitive* firstPrimitive(const Shape& shape);

// Whether `frame`, truncated toward zero, is a whole number that "$f" can
// write (finite and within 64 bits).
[[nodiscard]] bool frameFitsFileName(float frame);

[[nodiscard]] std::string textureBakeFileName(const std::string& renderLayer, const std::string& bakeLayer,
                                              const std::string& pass, float frame,
                                              const std::vector<const Instance*>& targets,
                                              const TextureBakeSettingsBase& settings);

// The vertex bake's and the vertex-colour import's four tokens: "$r", "$b",
// "$p" and "$s", the last two sanitised.
[[nodiscard]] std::string expandFileNameTemplate(const std::string& fileTemplate, const std::string& r,
                                                 const std::string& b, const std::string& p, const std::string& s);

// Every occurrence of `token` in `text` becomes `value`. The search goes on
// behind each insertion, so inserted text is never expanded again.
void replaceToken(std::string& text, const std::string& token, const std::string& value);
// The same, but the search resumes no earlier than behind the replaced
// token: a token right behind one replaced by a shorter value survives
// ("$s$s" with "" gives "$s"), and a value holding the token ends the
// search as well.
void replaceTokenPastMatch(std::string& text, const std::string& token, const std::string& value);

} // namespace kx
