// The tree-view control "SysTreeView32": items with text, two images
// (normal and selected) from an image list, and a number of the program's
// own. The user's selecting, expanding, collapsing, double-tapping and
// Return reach the parent as WM_NOTIFY; the program's own changes do not.
//
// WM_SETREDRAW FALSE ... TRUE brackets a batch of changes: in between the
// view neither draws nor works out where a changed item sits (which costs a
// walk over the rows above it), and it lays itself out once at the end.
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTreeWidget>
#include <unordered_map>

#include "platform/window/window_internal.h"

namespace {

// One row of the tree: what the program gave it, in plain fields. A plain
// QTreeWidgetItem would keep the handle, the number, both images, the text
// and the icon each in a variant of a list of roles, a few hundred bytes
// more per row and a search of that list at every read; a roster of tens of
// thousands of contacts feels both.
class TreeRow final : public QTreeWidgetItem {
  public:
    uintptr_t id = 0;
    intptr_t param = 0;
    int image = 0;
    int selectedImage = 0;
    QString text;
    QIcon icon;

    QVariant data(int column, int role) const override {
        if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole))
            return text;
        if (column == 0 && role == Qt::DecorationRole)
            return icon;
        return QTreeWidgetItem::data(column, role);
    }
    void setData(int column, int role, const QVariant& value) override {
        if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole)) {
            text = value.toString();
            emitDataChanged();
        } else if (column == 0 && role == Qt::DecorationRole) {
            icon = value.value<QIcon>();
            emitDataChanged();
        } else {
            QTreeWidgetItem::setData(column, role, value);
        }
    }
    // The view learns of changes made to the fields directly, once for all.
    void Changed() { emitDataChanged(); }
};

struct TreeState {
    std::unordered_map<uintptr_t, TreeRow*> items;
    uintptr_t nextId = 0x10;
    ImageListHandle images = nullptr;
    int quiet = 0; // > 0 while the program changes the tree
    // One icon per (normal, selected) pair of images, made once per image
    // list rather than converted again for every item that shows it.
    std::unordered_map<uint64_t, QIcon> icons;
    // Per parent (null: the top level), how many neighbouring children
    // stand out of order by text; see sorted_place.
    std::unordered_map<QTreeWidgetItem*, int> disorder;
};

class TreeWidget : public QTreeWidget {
  public:
    using QTreeWidget::QTreeWidget;
    void layOutLater() { scheduleDelayedItemsLayout(); }
    // The model remembers where it last found an item, so this is quick
    // where a search of the siblings would walk them all.
    int rowOf(QTreeWidgetItem* it) const { return indexFromItem(it).row(); }
};

struct Quiet {
    explicit Quiet(TreeState* s) : s(s) { ++s->quiet; }
    ~Quiet() { --s->quiet; }
    TreeState* s;
};

TreeState* state(WindowRec* rec) {
    return static_cast<TreeState*>(rec->control);
}
QTreeWidget* view(WindowRec* rec) {
    return static_cast<QTreeWidget*>(rec->widget.data());
}

bool special(TreeItemHandle h) {
    return h == TVI_ROOT || h == TVI_FIRST || h == TVI_LAST || h == TVI_SORT;
}

TreeRow* item_of(TreeState* s, TreeItemHandle h) {
    if (!h || special(h))
        return nullptr;
    auto it = s->items.find(reinterpret_cast<uintptr_t>(h));
    return it == s->items.end() ? nullptr : it->second;
}

// Every item of this control is a row it made itself.
TreeRow* row(QTreeWidgetItem* it) {
    return static_cast<TreeRow*>(it);
}

TreeItemHandle handle_of(QTreeWidgetItem* it) {
    return it ? reinterpret_cast<TreeItemHandle>(row(it)->id) : nullptr;
}

QIcon icon_for(TreeState* s, int normal, int selected) {
    const std::vector<QImage>* imgs = imagelist_images(s->images);
    if (!imgs)
        return QIcon();
    const uint64_t key = (uint64_t(uint32_t(normal)) << 32) | uint32_t(selected);
    auto cached = s->icons.find(key);
    if (cached == s->icons.end()) {
        QIcon icon;
        if (normal >= 0 && normal < int(imgs->size()))
            icon.addPixmap(QPixmap::fromImage((*imgs)[size_t(normal)]), QIcon::Normal);
        if (selected >= 0 && selected < int(imgs->size()))
            icon.addPixmap(QPixmap::fromImage((*imgs)[size_t(selected)]), QIcon::Selected);
        cached = s->icons.emplace(key, icon).first;
    }
    return cached->second;
}

void forget(TreeState* s, QTreeWidgetItem* it) {
    for (int i = 0; i < it->childCount(); ++i)
        forget(s, it->child(i));
    s->items.erase(row(it)->id);
    s->disorder.erase(it);
}

void fill_info(QTreeWidgetItem* it, TreeItemInfo* info, bool all) {
    if (!it || !info)
        return;
    const TreeRow* r = row(it);
    uint32_t mask = all ? 0xFFFFFFFF : info->mask;
    info->item = handle_of(it);
    if ((mask & TVIF_TEXT) && info->text && info->textMax > 0)
        wide_copy(info->text, size_t(info->textMax), wstr(r->text));
    if (mask & TVIF_IMAGE)
        info->image = r->image;
    if (mask & TVIF_SELECTEDIMAGE)
        info->selectedImage = r->selectedImage;
    if (mask & TVIF_PARAM)
        info->param = r->param;
    if (mask & TVIF_CHILDREN)
        info->children = it->childCount();
    if (mask & TVIF_STATE)
        info->state = (it->isExpanded() ? uint32_t(TVIS_EXPANDED) : 0u) |
                      (it->isSelected() ? uint32_t(TVIS_SELECTED) : 0u);
}

int child_count(QTreeWidget* v, QTreeWidgetItem* parent) {
    return parent ? parent->childCount() : v->topLevelItemCount();
}
QTreeWidgetItem* child_at(QTreeWidget* v, QTreeWidgetItem* parent, int i) {
    return parent ? parent->child(i) : v->topLevelItem(i);
}
int index_in_parent(QTreeWidget* v, QTreeWidgetItem* it) {
    return static_cast<TreeWidget*>(v)->rowOf(it);
}

// ---- sorted insertion ----
//
// A sorted insertion puts the item before the first sibling whose text
// comes later, walking the siblings as they stand. While a parent's children
// are in order that place is found by halving the range instead, the same
// place in far fewer steps; the tree counts the neighbouring children that
// stand out of order (a text changed after its item was placed) and walks
// only while the count is not 0.

bool text_after(QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return QString::compare(row(a)->text, row(b)->text, Qt::CaseInsensitive) > 0;
}

// Whether children i and i + 1 stand out of order (0 or 1).
int out_of_order(QTreeWidget* v, QTreeWidgetItem* parent, int i) {
    const int n = child_count(v, parent);
    return i >= 0 && i + 1 < n && text_after(child_at(v, parent, i), child_at(v, parent, i + 1));
}

// The out-of-order pairs child i belongs to.
int disorder_around(QTreeWidget* v, QTreeWidgetItem* parent, int i) {
    return out_of_order(v, parent, i - 1) + out_of_order(v, parent, i);
}

int sorted_place(TreeState* s, QTreeWidget* v, QTreeWidgetItem* parent, const QString& text) {
    auto comes_later = [&](int i) {
        return QString::compare(row(child_at(v, parent, i))->text, text, Qt::CaseInsensitive) > 0;
    };
    const int count = child_count(v, parent);
    auto d = s->disorder.find(parent);
    if (d != s->disorder.end() && d->second > 0) {
        int pos = 0;
        while (pos < count && !comes_later(pos))
            ++pos;
        return pos;
    }
    int low = 0, high = count;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (comes_later(mid))
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

intptr_t insert(WindowRec* rec, const TreeInsert* ins) {
    TreeState* s = state(rec);
    QTreeWidget* v = view(rec);
    if (!ins)
        return 0;
    QTreeWidgetItem* parent = item_of(s, ins->parent);
    if (ins->parent && !special(ins->parent) && !parent)
        return 0;
    QString text = (ins->item.mask & TVIF_TEXT) ? qstr(ins->item.text) : QString();
    const int count = child_count(v, parent);
    int pos = count;
    if (ins->insertAfter == TVI_FIRST) {
        pos = 0;
    } else if (ins->insertAfter == TVI_SORT) {
        pos = sorted_place(s, v, parent, text);
    } else if (QTreeWidgetItem* after = item_of(s, ins->insertAfter)) {
        if (after->parent() == parent) {
            const int i = index_in_parent(v, after);
            if (i >= 0)
                pos = i + 1;
        }
    }
    auto* it = new TreeRow;
    it->id = s->nextId;
    s->nextId += 4;
    it->text = std::move(text);
    it->image = (ins->item.mask & TVIF_IMAGE) ? ins->item.image : 0;
    it->selectedImage = (ins->item.mask & TVIF_SELECTEDIMAGE) ? ins->item.selectedImage : 0;
    it->param = (ins->item.mask & TVIF_PARAM) ? ins->item.param : 0;
    it->icon = icon_for(s, it->image, it->selectedImage);
    s->items[it->id] = it;
    Quiet q(s);
    int& disorder = s->disorder[parent];
    disorder -= out_of_order(v, parent, pos - 1);
    if (parent)
        parent->insertChild(pos, it);
    else
        v->insertTopLevelItem(pos, it);
    disorder += disorder_around(v, parent, pos);
    return intptr_t(it->id);
}

intptr_t tree_proc(WindowHandle h, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    WindowRec* rec = wnd_rec(h);
    if (!rec || !rec->widget)
        return 0;
    TreeState* s = state(rec);
    QTreeWidget* v = view(rec);
    auto item = [&](intptr_t p) { return item_of(s, reinterpret_cast<TreeItemHandle>(p)); };
    switch (msg) {
    case TVM_INSERTITEM:
        return insert(rec, reinterpret_cast<const TreeInsert*>(lParam));
    case TVM_DELETEITEM: {
        Quiet q(s);
        auto target = reinterpret_cast<TreeItemHandle>(lParam);
        if (!target || target == TVI_ROOT) {
            s->items.clear();
            s->disorder.clear();
            v->clear();
            return 1;
        }
        QTreeWidgetItem* it = item(lParam);
        if (!it)
            return 0;
        QTreeWidgetItem* parent = it->parent();
        const int at = index_in_parent(v, it);
        int& disorder = s->disorder[parent];
        disorder -= disorder_around(v, parent, at);
        forget(s, it);
        delete it;
        disorder += out_of_order(v, parent, at - 1);
        return 1;
    }
    case TVM_EXPAND: {
        QTreeWidgetItem* it = item(lParam);
        if (!it)
            return 0;
        Quiet q(s);
        bool expand = wParam == TVE_EXPAND || (wParam == TVE_TOGGLE && !it->isExpanded());
        it->setExpanded(expand);
        return 1;
    }
    case TVM_GETCOUNT:
        return intptr_t(s->items.size());
    case TVM_SETIMAGELIST: {
        ImageListHandle old = s->images;
        s->images = reinterpret_cast<ImageListHandle>(lParam);
        s->icons.clear();
        if (s->images)
            v->setIconSize(imagelist_size(s->images));
        for (auto& [id, it] : s->items) {
            it->icon = icon_for(s, it->image, it->selectedImage);
            it->Changed();
        }
        return reinterpret_cast<intptr_t>(old);
    }
    case TVM_GETIMAGELIST:
        return reinterpret_cast<intptr_t>(s->images);
    case TVM_GETITEMRECT: {
        // The item's row in the control's own coordinates; nothing for an
        // item scrolled out of view or inside a collapsed group.
        auto* out = reinterpret_cast<TreeItemRect*>(lParam);
        QTreeWidgetItem* it = out ? item(reinterpret_cast<intptr_t>(out->item)) : nullptr;
        if (!it)
            return 0;
        const QRect row = v->visualItemRect(it);
        if (!row.isValid() || !v->viewport()->rect().intersects(row))
            return 0;
        const QPoint at = v->viewport()->mapTo(v, row.topLeft());
        out->rect = Rect{at.x(), at.y(), at.x() + row.width(), at.y() + row.height()};
        return 1;
    }
    case TVM_GETNEXTITEM: {
        QTreeWidgetItem* it = item(lParam);
        QTreeWidgetItem* out = nullptr;
        switch (wParam) {
        case TVGN_ROOT:
            out = v->topLevelItem(0);
            break;
        case TVGN_CHILD:
            out = it ? it->child(0) : v->topLevelItem(0);
            break;
        case TVGN_PARENT:
            out = it ? it->parent() : nullptr;
            break;
        case TVGN_NEXT:
        case TVGN_PREVIOUS: {
            if (!it)
                break;
            const int i = index_in_parent(v, it) + (wParam == TVGN_NEXT ? 1 : -1);
            out =
                i >= 0 && i < child_count(v, it->parent()) ? child_at(v, it->parent(), i) : nullptr;
            break;
        }
        case TVGN_CARET:
            out = v->currentItem() && v->currentItem()->isSelected() ? v->currentItem() : nullptr;
            break;
        case TVGN_FIRSTVISIBLE:
            out = v->itemAt(0, 0);
            if (!out)
                out = v->topLevelItem(0);
            break;
        default:
            break;
        }
        return reinterpret_cast<intptr_t>(handle_of(out));
    }
    case TVM_SELECTITEM: {
        QTreeWidgetItem* it = item(lParam);
        if (wParam == TVGN_FIRSTVISIBLE) {
            if (!it)
                return 0;
            v->scrollToItem(it, QAbstractItemView::PositionAtTop);
            return 1;
        }
        if (wParam != TVGN_CARET)
            return 0;
        // Selecting by the program is reported as a selection change, as the
        // user's is; the handler must not rely on who made it.
        if (it) {
            v->setCurrentItem(it);
            it->setSelected(true);
        } else {
            Quiet q(s);
            v->clearSelection();
            v->setCurrentItem(nullptr);
        }
        return 1;
    }
    case TVM_GETITEM: {
        auto* info = reinterpret_cast<TreeItemInfo*>(lParam);
        QTreeWidgetItem* it = info ? item(reinterpret_cast<intptr_t>(info->item)) : nullptr;
        if (!it)
            return 0;
        fill_info(it, info, false);
        return 1;
    }
    case TVM_SETITEM: {
        auto* info = reinterpret_cast<const TreeItemInfo*>(lParam);
        TreeRow* it = info ? item(reinterpret_cast<intptr_t>(info->item)) : nullptr;
        if (!it)
            return 0;
        Quiet q(s);
        bool shown = false;
        if ((info->mask & TVIF_TEXT) && info->text) {
            const int at = index_in_parent(v, it);
            int& disorder = s->disorder[it->parent()];
            disorder -= disorder_around(v, it->parent(), at);
            it->text = qstr(info->text);
            disorder += disorder_around(v, it->parent(), at);
            shown = true;
        }
        if (info->mask & TVIF_IMAGE)
            it->image = info->image;
        if (info->mask & TVIF_SELECTEDIMAGE)
            it->selectedImage = info->selectedImage;
        if (info->mask & (TVIF_IMAGE | TVIF_SELECTEDIMAGE)) {
            it->icon = icon_for(s, it->image, it->selectedImage);
            shown = true;
        }
        if (info->mask & TVIF_PARAM)
            it->param = info->param;
        // One notice to the view for text and icon together.
        if (shown)
            it->Changed();
        if (info->mask & TVIF_STATE && (info->stateMask & TVIS_EXPANDED))
            it->setExpanded(info->state & TVIS_EXPANDED);
        return 1;
    }
    case TVM_ENSUREVISIBLE: {
        QTreeWidgetItem* it = item(lParam);
        if (!it)
            return 0;
        Quiet q(s);
        for (QTreeWidgetItem* p = it->parent(); p; p = p->parent())
            p->setExpanded(true);
        v->scrollToItem(it);
        return 1;
    }
    case WM_SETREDRAW:
        if (wParam) {
            v->setUpdatesEnabled(true);
            v->viewport()->update();
        } else {
            v->setUpdatesEnabled(false);
            static_cast<TreeWidget*>(v)->layOutLater();
        }
        return 0;
    case WM_KEYDOWN:
        if (wParam == KEY_RETURN) {
            NotifyHeader hdr;
            wnd_notify(rec, &hdr, NM_RETURN);
        }
        return wnd_default_proc(h, msg, wParam, lParam);
    default:
        return wnd_default_proc(h, msg, wParam, lParam);
    }
}

void notify_item(WindowRec* rec, uint32_t code, QTreeWidgetItem* oldIt, QTreeWidgetItem* newIt,
                 uintptr_t action) {
    TreeNotify n;
    n.action = action;
    fill_info(oldIt, &n.itemOld, true);
    fill_info(newIt, &n.itemNew, true);
    n.itemOld.mask = n.itemNew.mask =
        TVIF_HANDLE | TVIF_PARAM | TVIF_STATE | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    wnd_notify(rec, &n.hdr, code);
}

QWidget* make_tree(WindowRec* rec, QWidget* parent) {
    auto* v = new TreeWidget(parent);
    auto* s = new TreeState;
    rec->control = s;
    rec->dropControl = [rec] {
        delete state(rec);
        rec->control = nullptr;
    };
    v->setColumnCount(1);
    v->header()->hide();
    v->setRootIsDecorated(rec->style & TVS_LINESATROOT);
    v->setItemsExpandable(true);
    v->setExpandsOnDoubleClick(false);
    v->setFocusPolicy(Qt::StrongFocus);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    QObject::connect(v, &QTreeWidget::currentItemChanged,
                     [rec](QTreeWidgetItem* cur, QTreeWidgetItem* prev) {
                         TreeState* st = state(rec);
                         if (st && !st->quiet && cur)
                             notify_item(rec, TVN_SELCHANGED, prev, cur, 0);
                     });
    auto expandNotice = [rec](QTreeWidgetItem* it, uintptr_t action) {
        TreeState* st = state(rec);
        if (!st || st->quiet)
            return;
        notify_item(rec, TVN_ITEMEXPANDING, nullptr, it, action);
        notify_item(rec, TVN_ITEMEXPANDED, nullptr, it, action);
    };
    QObject::connect(v, &QTreeWidget::itemExpanded,
                     [expandNotice](QTreeWidgetItem* it) { expandNotice(it, TVE_EXPAND); });
    QObject::connect(v, &QTreeWidget::itemCollapsed,
                     [expandNotice](QTreeWidgetItem* it) { expandNotice(it, TVE_COLLAPSE); });
    QObject::connect(v, &QTreeWidget::itemDoubleClicked, [rec](QTreeWidgetItem*, int) {
        NotifyHeader hdr;
        wnd_notify(rec, &hdr, NM_DBLCLK);
    });
    return v;
}

} // namespace

void treeview_register() {
    static bool done = false;
    if (done)
        return;
    done = true;
    wnd_register_control_class(u"SysTreeView32", make_tree, tree_proc);
}

// ---- acting as the user ----

static QTreeWidgetItem* user_item(WindowHandle tree, TreeItemHandle item, WindowRec** recOut) {
    WindowRec* rec = wnd_rec(tree);
    if (!rec || !rec->control || !qobject_cast<QTreeWidget*>(rec->widget))
        return nullptr;
    *recOut = rec;
    return item_of(state(rec), item);
}

bool ui_tree_expand(WindowHandle tree, TreeItemHandle item, bool expand) {
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui([=]() -> intptr_t { return ui_tree_expand(tree, item, expand); });
    WindowRec* rec = nullptr;
    QTreeWidgetItem* it = user_item(tree, item, &rec);
    if (!it || it->isExpanded() == expand)
        return false;
    it->setExpanded(expand);
    return true;
}

bool ui_tree_select(WindowHandle tree, TreeItemHandle item) {
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui([=]() -> intptr_t { return ui_tree_select(tree, item); });
    WindowRec* rec = nullptr;
    QTreeWidgetItem* it = user_item(tree, item, &rec);
    if (!it)
        return false;
    view(rec)->setCurrentItem(it);
    return true;
}

bool ui_tree_double_click(WindowHandle tree, TreeItemHandle item) {
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui([=]() -> intptr_t { return ui_tree_double_click(tree, item); });
    WindowRec* rec = nullptr;
    QTreeWidgetItem* it = user_item(tree, item, &rec);
    if (!it)
        return false;
    view(rec)->setCurrentItem(it);
    emit view(rec)->itemDoubleClicked(it, 0);
    return true;
}

// ---- helpers over the messages ----

TreeItemHandle tree_insert(WindowHandle tree, TreeItemHandle parent, TreeItemHandle after,
                           const char16_t* text, int image, int selectedImage, intptr_t param) {
    std::u16string t = text ? text : u"";
    TreeInsert ins;
    ins.parent = parent;
    ins.insertAfter = after;
    ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
    ins.item.text = t.data();
    ins.item.image = image;
    ins.item.selectedImage = selectedImage;
    ins.item.param = param;
    return reinterpret_cast<TreeItemHandle>(
        wnd_send(tree, TVM_INSERTITEM, 0, reinterpret_cast<intptr_t>(&ins)));
}

TreeItemHandle tree_next(WindowHandle tree, TreeItemHandle item, uintptr_t relation) {
    return reinterpret_cast<TreeItemHandle>(
        wnd_send(tree, TVM_GETNEXTITEM, relation, reinterpret_cast<intptr_t>(item)));
}

std::u16string tree_text(WindowHandle tree, TreeItemHandle item) {
    char16_t buf[256] = {};
    TreeItemInfo info;
    info.mask = TVIF_TEXT;
    info.item = item;
    info.text = buf;
    info.textMax = 256;
    if (!wnd_send(tree, TVM_GETITEM, 0, reinterpret_cast<intptr_t>(&info)))
        return {};
    return buf;
}

intptr_t tree_param(WindowHandle tree, TreeItemHandle item) {
    TreeItemInfo info;
    info.mask = TVIF_PARAM;
    info.item = item;
    return wnd_send(tree, TVM_GETITEM, 0, reinterpret_cast<intptr_t>(&info)) ? info.param : 0;
}

bool tree_images(WindowHandle tree, TreeItemHandle item, int* image, int* selectedImage) {
    TreeItemInfo info;
    info.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    info.item = item;
    if (!wnd_send(tree, TVM_GETITEM, 0, reinterpret_cast<intptr_t>(&info)))
        return false;
    if (image)
        *image = info.image;
    if (selectedImage)
        *selectedImage = info.selectedImage;
    return true;
}

bool tree_item_rect(WindowHandle tree, TreeItemHandle item, Rect* rect) {
    TreeItemRect query{item, {}};
    if (!rect || !wnd_send(tree, TVM_GETITEMRECT, 0, reinterpret_cast<intptr_t>(&query)))
        return false;
    *rect = query.rect;
    return true;
}

bool tree_is_expanded(WindowHandle tree, TreeItemHandle item) {
    TreeItemInfo info;
    info.mask = TVIF_STATE;
    info.item = item;
    return wnd_send(tree, TVM_GETITEM, 0, reinterpret_cast<intptr_t>(&info)) &&
           (info.state & TVIS_EXPANDED);
}
