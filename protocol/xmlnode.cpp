// The XML node tree, its path lookup, escaping, the text builder and the
// serializer. Nodes are carved from the tree's pool and never freed alone.

#include "protocol/xmlnode.h"

#include <cstdarg>
#include <cstring>

// Pointers first and the two small fields last, so that no padding is paid
// for in every node of every stanza.
struct xmlnode_rec {
    // The element's or attribute's name; null for text nodes, which new_node makes without one.
    char* name;
    // An attribute's value or a text node's text, terminated; null for an element, whose text
    // lives in text-node children.
    char* data;
    // The pool shared by every node of the tree; dropping any node drops this pool and so the
    // whole tree.
    pool p;
    xmlnode parent;
    // The last child is kept so that appending a child takes constant time however many siblings
    // it has.
    xmlnode first_child;
    xmlnode last_child;
    xmlnode prev;
    xmlnode next;
    // Attributes are nodes of kind XMLNODE_ATTR in a list of their own, linked through prev and
    // next like children but never reached through first_child.
    xmlnode first_attr;
    xmlnode last_attr;
    // Bytes in data, without the terminator; 0 for elements and for an empty text node.
    int data_length;
    unsigned short kind;
};

// One added text, copied into the pool, in a singly linked list kept in the order of adding.
struct strbuf_piece {
    char* text;
    strbuf_piece* next;
};

struct strbuf_rec {
    pool p;
    // Total bytes of all pieces, so that strbuf_join can take its result in one allocation.
    int length;
    strbuf_piece* first;
    strbuf_piece* last;
};

namespace {

// Starting size of the pool of a tree made without one.
constexpr int tree_block = 1024;

// Links a child after the current last one; the parent must not be null.
void append_child(xmlnode parent, xmlnode child) {
    child->parent = parent;
    child->prev = parent->last_child;
    if (parent->last_child)
        parent->last_child->next = child;
    else
        parent->first_child = child;
    parent->last_child = child;
}

// The first attribute with that name; a name appended twice with xmlnode_append_attr is found at
// its first place only.
xmlnode find_attr_node(xmlnode element, const char* name) {
    if (!element || !name)
        return nullptr;
    for (xmlnode a = element->first_attr; a; a = a->next)
        if (safe_strcmp(a->name, name) == 0)
            return a;
    return nullptr;
}

// The first element child of that name; text children are passed over.
xmlnode child_element(xmlnode node, const char* name) {
    for (xmlnode c = node->first_child; c; c = c->next)
        if (c->kind == XMLNODE_ELEMENT && safe_strcmp(c->name, name) == 0)
            return c;
    return nullptr;
}

} // namespace

/* making */

namespace {

// A node, its name and its value in one piece of the pool: a parsed stanza
// has many small nodes, and each separate piece would cost a call and
// alignment.
xmlnode new_node(pool p, unsigned kind, const char* name, size_t name_length, const char* value,
                 size_t value_length) {
    // Room counts the terminator; a missing string takes no room and leaves its field null.
    const size_t name_room = name ? name_length + 1 : 0;
    const size_t value_room = value ? value_length + 1 : 0;
    auto* node =
        static_cast<xmlnode>(pmalloc(p, int(sizeof(xmlnode_rec) + name_room + value_room)));
    if (!node)
        return nullptr;
    // The strings begin at the first byte after the record.
    char* bytes = reinterpret_cast<char*>(node + 1);
    char* name_copy = nullptr;
    char* value_copy = nullptr;
    if (name) {
        name_copy = bytes;
        std::memcpy(name_copy, name, name_length);
        name_copy[name_length] = '\0';
        // The value, when there is one, follows the name's terminator.
        bytes += name_room;
    }
    if (value) {
        value_copy = bytes;
        std::memcpy(value_copy, value, value_length);
        value_copy[value_length] = '\0';
    }
    *node = xmlnode_rec{name_copy, value_copy,        p,
                        nullptr,   nullptr,           nullptr,
                        nullptr,   nullptr,           nullptr,
                        nullptr,   int(value_length), static_cast<unsigned short>(kind)};
    return node;
}

// Unlike append_child, this leaves the attribute's parent null.
void append_attr_node(xmlnode element, xmlnode attr) {
    attr->prev = element->last_attr;
    if (element->last_attr)
        element->last_attr->next = attr;
    else
        element->first_attr = attr;
    element->last_attr = attr;
}

} // namespace

xmlnode xmlnode_make_in(pool p, const char* name, unsigned kind) {
    // A kind numbered above XMLNODE_TEXT is refused, and every kind but text needs a name; a text
    // node's name is ignored.
    if (kind > XMLNODE_TEXT || (kind != XMLNODE_TEXT && !name))
        return nullptr;
    // Without a pool the node becomes the root of a tree of its own, freed by xmlnode_drop.
    if (!p)
        p = pool_make_sized(tree_block);
    // An empty text node: data null and length 0, filled by later xmlnode_add_text calls only if
    // it is the parent's last child.
    if (kind == XMLNODE_TEXT)
        return new_node(p, kind, nullptr, 0, nullptr, 0);
    return new_node(p, kind, name, std::strlen(name), nullptr, 0);
}

xmlnode xmlnode_make(const char* name) {
    if (!name)
        return nullptr;
    return xmlnode_make_in(nullptr, name, XMLNODE_ELEMENT);
}

xmlnode xmlnode_add_element(xmlnode parent, const char* name) {
    if (!parent || !name)
        return nullptr;
    return xmlnode_add_element_n(parent, name, std::strlen(name));
}

// Copies exactly `length` bytes, so the name need not be terminated there; the child lives in the
// parent's pool.
xmlnode xmlnode_add_element_n(xmlnode parent, const char* name, size_t length) {
    if (!parent || !name)
        return nullptr;
    xmlnode child = new_node(parent->p, XMLNODE_ELEMENT, name, length, nullptr, 0);
    if (child)
        append_child(parent, child);
    return child;
}

xmlnode xmlnode_add_text(xmlnode parent, const char* text, int length) {
    if (!parent || !text)
        return nullptr;
    // A negative length means the text is terminated and measured here.
    if (length < 0)
        length = int(std::strlen(text));
    xmlnode last = parent->last_child;
    // Text after text joins the last text node: adding "ab" then "cd" leaves one node "abcd" of
    // length 4, and the "ab" copy stays in the pool until the tree is dropped.
    if (last && last->kind == XMLNODE_TEXT) {
        // A fresh buffer each time: a pointer a caller took to the old text
        // keeps showing the old text.
        auto* joined = static_cast<char*>(pmalloc(parent->p, last->data_length + length + 1));
        std::memcpy(joined, last->data, size_t(last->data_length));
        std::memcpy(joined + last->data_length, text, size_t(length));
        joined[last->data_length + length] = '\0';
        last->data = joined;
        last->data_length += length;
        return last;
    }
    xmlnode node = new_node(parent->p, XMLNODE_TEXT, nullptr, 0, text, size_t(length));
    if (node)
        append_child(parent, node);
    return node;
}

// Drops the pool of whichever node is given, so every node of its tree goes at once and any
// pointer into it is left dangling.
void xmlnode_drop(xmlnode node) {
    if (node)
        pool_drop(node->p);
}

/* attributes */

char* xmlnode_set_attr(xmlnode element, const char* name, const char* value) {
    if (!element || !name || !value)
        return nullptr;
    // An existing attribute gets the new value in place, keeping its position; otherwise one is
    // appended.
    xmlnode attr = find_attr_node(element, name);
    if (!attr)
        return xmlnode_append_attr(element, name, value);
    // The old value stays in the pool; only the node's pointer and length change.
    attr->data = pool_strcopy(element->p, value);
    attr->data_length = int(std::strlen(value));
    return attr->data;
}

char* xmlnode_append_attr(xmlnode element, const char* name, const char* value) {
    if (!element || !name || !value)
        return nullptr;
    return xmlnode_append_attr_n(element, name, std::strlen(name), value, std::strlen(value));
}

// Both lengths are given, so neither string need be terminated there; a name already present is
// not checked and is added again.
char* xmlnode_append_attr_n(xmlnode element, const char* name, size_t name_length,
                            const char* value, size_t value_length) {
    if (!element || !name || !value)
        return nullptr;
    xmlnode attr = new_node(element->p, XMLNODE_ATTR, name, name_length, value, value_length);
    if (!attr)
        return nullptr;
    append_attr_node(element, attr);
    return attr->data;
}

char* xmlnode_attr(xmlnode element, const char* name) {
    xmlnode attr = find_attr_node(element, name);
    return attr ? attr->data : nullptr;
}

// Only the first attribute of that name is unlinked; its memory stays in the pool.
void xmlnode_remove_attr(xmlnode element, const char* name) {
    xmlnode attr = find_attr_node(element, name);
    if (!attr)
        return;
    if (attr->prev)
        attr->prev->next = attr->next;
    else
        element->first_attr = attr->next;
    if (attr->next)
        attr->next->prev = attr->prev;
    else
        element->last_attr = attr->prev;
    // Cleared so the detached node points at nothing in the list it left.
    attr->prev = attr->next = nullptr;
}

void xmlnode_set_attrs(xmlnode element, const char** names_and_values) {
    if (!element || !names_and_values)
        return;
    // The array ends at the first pair with a null name or value.
    for (const char** pair = names_and_values; pair[0] && pair[1]; pair += 2)
        xmlnode_set_attr(element, pair[0], pair[1]);
}

/* lookup */

xmlnode xmlnode_find(xmlnode node, const char* path) {
    // Paths: "a" is the first child element named a, "a/b" descends, "a?x" is the first child
    // named a having attribute x, and "a?x=v" one whose x equals v; a node without children finds
    // nothing.
    if (!node || !node->first_child || !path)
        return nullptr;
    const char* slash = std::strchr(path, '/');
    const char* question = std::strchr(path, '?');
    if (!slash && !question)
        return child_element(node, path);

    // A slash before any question mark descends: "query/item?jid=x" looks in each "query" child
    // for "item?jid=x".
    if (!question || (slash && slash < question)) {
        // Descend: every child of the first name is tried in turn. The
        // recursion is as deep as the path has steps, not as deep as the tree.
        size_t head_length = size_t(slash - path);
        const char* rest = slash + 1;
        for (xmlnode c = node->first_child; c; c = c->next) {
            if (c->kind != XMLNODE_ELEMENT || !c->name)
                continue;
            if (std::strlen(c->name) != head_length || std::memcmp(c->name, path, head_length) != 0)
                continue;
            // When one child of the head name lacks the rest of the path, its later siblings of
            // that name are tried too.
            if (xmlnode found = xmlnode_find(c, rest))
                return found;
        }
        return nullptr;
    }

    // name?attr or name?attr=value; nothing after the "?" descends further.
    size_t name_length = size_t(question - path);
    const char* attr_start = question + 1;
    const char* equals = std::strchr(attr_start, '=');
    // Without "=" the attribute only has to be present, whatever its value.
    size_t attr_length = equals ? size_t(equals - attr_start) : std::strlen(attr_start);
    const char* wanted = equals ? equals + 1 : nullptr;
    for (xmlnode c = node->first_child; c; c = c->next) {
        if (c->kind != XMLNODE_ELEMENT || !c->name)
            continue;
        // An empty name before "?" matches an element of any name, so "?id=7" finds the first
        // child whose id is 7.
        if (name_length &&
            (std::strlen(c->name) != name_length || std::memcmp(c->name, path, name_length) != 0))
            continue;
        for (xmlnode a = c->first_attr; a; a = a->next) {
            if (std::strlen(a->name) != attr_length ||
                std::memcmp(a->name, attr_start, attr_length) != 0)
                continue;
            if (!wanted || std::strcmp(a->data, wanted) == 0)
                return c;
            break; // only the first attribute of that name counts
        }
    }
    return nullptr;
}

char* xmlnode_find_text(xmlnode node, const char* path) {
    return xmlnode_text(xmlnode_find(node, path));
}

// An attribute or text node gives its own data; an element gives its first text child's data, so
// text after a child element is not part of it.
char* xmlnode_text(xmlnode node) {
    if (!node)
        return nullptr;
    if (node->kind != XMLNODE_ELEMENT)
        return node->data;
    for (xmlnode c = node->first_child; c; c = c->next)
        if (c->kind == XMLNODE_TEXT)
            return c->data;
    return nullptr;
}

/* fields */

const char* xmlnode_name(xmlnode node) {
    return node ? node->name : nullptr;
}
// 0 for a null node, which no kind constant is assumed to use.
unsigned xmlnode_kind(xmlnode node) {
    return node ? node->kind : 0;
}
int xmlnode_data_length(xmlnode node) {
    return node ? node->data_length : 0;
}
xmlnode xmlnode_parent(xmlnode node) {
    return node ? node->parent : nullptr;
}
xmlnode xmlnode_first_child(xmlnode node) {
    return node ? node->first_child : nullptr;
}
xmlnode xmlnode_next_sibling(xmlnode node) {
    return node ? node->next : nullptr;
}
xmlnode xmlnode_first_attr(xmlnode node) {
    return node ? node->first_attr : nullptr;
}
bool xmlnode_has_children(xmlnode node) {
    return node && node->first_child;
}
pool xmlnode_pool(xmlnode node) {
    return node ? node->p : nullptr;
}

/* escaping */

namespace {

// Control characters other than tab, line feed and carriage return cannot be
// written in XML in any form; a server ends the stream that carries one.
bool unwritable(char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 && u != '\t' && u != '\n' && u != '\r';
}

} // namespace

// Gives the text itself when nothing needs escaping, otherwise a new copy in the pool, so a caller
// cannot count on either.
char* xml_escape(pool p, const char* text) {
    if (!p || !text)
        return nullptr;
    size_t extra = 0;
    size_t dropped = 0;
    size_t length = 0;
    for (const char* s = text; *s; ++s, ++length) {
        switch (*s) {
        case '"':
        case '\'':
            // Each entity replaces one byte: "&quot;" is 6 bytes, so 5 more.
            extra += 5;
            break;
        case '&':
            extra += 4;
            break;
        case '<':
        case '>':
            extra += 3;
            break;
        default:
            if (unwritable(*s))
                ++dropped;
            break;
        }
    }
    if (!extra && !dropped)
        return const_cast<char*>(text);
    // Sized from the first pass: "a<b" is 3 bytes with 3 extra, so 7 bytes for "a&lt;b" and its
    // terminator.
    auto* out = static_cast<char*>(pmalloc(p, int(length + extra - dropped + 1)));
    char* o = out;
    for (const char* s = text; *s; ++s) {
        const char* entity = nullptr;
        switch (*s) {
        case '"':
            entity = "&quot;";
            break;
        case '&':
            entity = "&amp;";
            break;
        case '\'':
            entity = "&apos;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        default:
            // Control characters that XML cannot carry are left out without notice, and nothing is
            // written in their place.
            if (!unwritable(*s))
                *o++ = *s;
            continue;
        }
        size_t n = std::strlen(entity);
        std::memcpy(o, entity, n);
        o += n;
    }
    *o = '\0';
    return out;
}

/* text builder */

strbuf strbuf_make(pool p) {
    if (!p)
        return nullptr;
    // Zeroed so the piece list starts empty and the length at 0.
    auto* sb = static_cast<strbuf>(pmalloc_fill(p, sizeof(strbuf_rec), 0));
    sb->p = p;
    return sb;
}

void strbuf_add(strbuf sb, const char* text) {
    // Null and empty texts add no piece.
    if (!sb || !text || !*text)
        return;
    auto* piece = static_cast<strbuf_piece*>(pmalloc(sb->p, sizeof(strbuf_piece)));
    // Copied, so the caller's buffer may change or go away after the call.
    piece->text = pool_strcopy(sb->p, text);
    piece->next = nullptr;
    if (sb->last)
        sb->last->next = piece;
    else
        sb->first = piece;
    sb->last = piece;
    sb->length += int(std::strlen(text));
}

// The list ends with the builder itself as a sentinel, as in strbuf_add_list(sb, "<", name, ">",
// sb); a null item before it is skipped by strbuf_add.
void strbuf_add_list(strbuf sb, ...) {
    if (!sb)
        return;
    va_list args;
    va_start(args, sb);
    for (;;) {
        void* item = va_arg(args, void*);
        if (item == static_cast<void*>(sb))
            break;
        strbuf_add(sb, static_cast<const char*>(item));
    }
    va_end(args);
}

char* strbuf_join(strbuf sb) {
    // A builder with nothing added gives null, not an empty string.
    if (!sb || !sb->first)
        return nullptr;
    auto* out = static_cast<char*>(pmalloc(sb->p, sb->length + 1));
    char* o = out;
    for (strbuf_piece* piece = sb->first; piece; piece = piece->next) {
        size_t n = std::strlen(piece->text);
        std::memcpy(o, piece->text, n);
        o += n;
    }
    *o = '\0';
    return out;
}

/* serializing */

namespace {

// Values go between single quotes; xml_escape turns an apostrophe into "&apos;", so no value can
// close its quote early.
void write_start_tag(strbuf sb, xmlnode element) {
    strbuf_add(sb, "<");
    strbuf_add(sb, element->name);
    for (xmlnode a = element->first_attr; a; a = a->next) {
        strbuf_add(sb, " ");
        strbuf_add(sb, a->name);
        strbuf_add(sb, "='");
        strbuf_add(sb, xml_escape(sb->p, a->data));
        strbuf_add(sb, "'");
    }
    // Any child, text included, makes an open tag; an element without children is written
    // self-closed and gets no end tag.
    strbuf_add(sb, element->first_child ? ">" : "/>");
}

void write_end_tag(strbuf sb, xmlnode element) {
    strbuf_add(sb, "</");
    strbuf_add(sb, element->name);
    strbuf_add(sb, ">");
}

} // namespace

// The builder and result live in the element's pool, so the text lasts until the tree is dropped,
// and every call grows that pool.
char* xmlnode_serialize(xmlnode element) {
    if (!element || element->kind != XMLNODE_ELEMENT)
        return nullptr;
    strbuf sb = strbuf_make(element->p);
    // Walked with the tree's own links instead of recursion, so a deep tree
    // cannot exhaust the stack.
    xmlnode node = element;
    for (;;) {
        if (node->kind == XMLNODE_TEXT) {
            strbuf_add(sb, xml_escape(sb->p, node->data));
        } else if (node->kind == XMLNODE_ELEMENT) {
            write_start_tag(sb, node);
            if (node->first_child) {
                node = node->first_child;
                continue;
            }
        }
        // Climb until a node with a next sibling, closing finished elements.
        while (node != element && !node->next) {
            node = node->parent;
            write_end_tag(sb, node);
        }
        // The walk stops at the starting element even when it has siblings, so only its own
        // subtree is written.
        if (node == element)
            break;
        node = node->next;
    }
    return strbuf_join(sb);
}
