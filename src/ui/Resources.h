#pragma once

namespace tessline::ui {
// Makes the library's image resources (":/CorvidaleMark.png") available; any number of calls.
void loadResources();
}  // namespace tessline::ui
