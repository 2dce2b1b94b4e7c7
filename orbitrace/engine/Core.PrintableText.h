#pragma once

// Text from outside (the services' places and networks, the resolver's names, errors
// that quote them) made safe to show in a line: on a terminal a control character can
// move the cursor, recolour or forge a line, and in the window a line break forges a
// line of a tooltip or a copied detail, and a bidirectional control shows a name reversed.

#include <string>
#include <string_view>

namespace orbitrace {

// Text with every control character replaced by its visible "\xNN" form: C0 (below
// 0x20), DEL and C1 (U+0080 to U+009F), bytes that are not UTF-8 the same way, the line
// and paragraph separators U+2028 and U+2029 as "\u2028" and "\u2029", and the
// bidirectional controls (the marks U+200E and U+200F, embeddings and overrides U+202A
// to U+202E, isolates U+2066 to U+2069) as "\u202e" and so on. Everything else, letters
// of any script included, stays as it is.
std::string PrintableText(std::string_view Text);

}  // namespace orbitrace
