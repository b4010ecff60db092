// The tree node of one page in a page list.
#pragma once

#include <string>

namespace ui {
class CTreeNodeUI;
}
class CMyDuiListviewUI;

// Shapes the node of a page for the list (kind 1 a thumbnail tile, 0 a text row) and adds it; after
// a tile the list loads the thumbnails in view. 1 when no node is given, else 0.
int CreateThumbTreeNode(const std::string& path, ui::CTreeNodeUI* node, int kind, CMyDuiListviewUI* list);
