// Dragging a waiting download's row to another place in the queue. The list's default order,
// newest first, is the queue read from its end, so a row dropped above another goes right
// after it in the queue, and one dropped below goes right before it; a line above or below
// the row under the pointer shows where it lands. In any other order the rows stand by
// other figures and a place among them says nothing about the queue: there the drag does not
// start, and a toast says how to get the order in which it does. Finished rows are not in
// the queue and do not move. Main loop only.
#pragma once

namespace plumo {

class MainWindow;

// After the list exists: its drag source and drop target, kept on the list as the object
// data "plumo-row-drag-source" and "plumo-row-drop-target".
void follow_row_drags(MainWindow& win);

}  // namespace plumo
