#pragma once
// The XML node tree: the one type through which stanzas are received,
// inspected, built and written. All nodes of a tree share one pool; a tree
// dies only with xmlnode_drop of any of its nodes.
//
// Every operation accepts null arguments and then returns null or does
// nothing, so calls chain without checks.

#include "protocol/pool.h"

#include <cstddef>

struct xmlnode_rec;
typedef xmlnode_rec* xmlnode;

enum { XMLNODE_ELEMENT = 0, XMLNODE_ATTR = 1, XMLNODE_TEXT = 2 };

/* making */
xmlnode xmlnode_make(const char* name);                           // own 1024-byte pool
xmlnode xmlnode_make_in(pool p, const char* name, unsigned kind); // p null: new 1024-byte pool
xmlnode xmlnode_add_element(xmlnode parent, const char* name);
xmlnode xmlnode_add_text(xmlnode parent, const char* text, int length); // -1: up to the NUL
void xmlnode_drop(xmlnode node);

/* attributes: kept in the order they were first set */
char* xmlnode_set_attr(xmlnode element, const char* name, const char* value);
char* xmlnode_attr(xmlnode element, const char* name);
void xmlnode_remove_attr(xmlnode element, const char* name);
void xmlnode_set_attrs(xmlnode element, const char** names_and_values); // null-terminated pairs
// Appends without looking for an attribute of the same name: for callers that
// know the name is new (the parser rejects duplicates), so that an element
// with many attributes costs linear time. Returns the stored value.
char* xmlnode_append_attr(xmlnode element, const char* name, const char* value);

/* building with lengths already measured (the stream reader's hot path); the
   texts must not hold a NUL within their length */
xmlnode xmlnode_add_element_n(xmlnode parent, const char* name, size_t length);
char* xmlnode_append_attr_n(xmlnode element, const char* name, size_t name_length,
                            const char* value, size_t value_length);

/* lookup: "name", "a/b", "?attr", "name?attr=value" */
xmlnode xmlnode_find(xmlnode node, const char* path);
char* xmlnode_find_text(xmlnode node, const char* path);
char* xmlnode_text(xmlnode node); // element: data of its first text child

/* fields */
const char* xmlnode_name(xmlnode node);
unsigned xmlnode_kind(xmlnode node);
int xmlnode_data_length(xmlnode node);
xmlnode xmlnode_parent(xmlnode node);
xmlnode xmlnode_first_child(xmlnode node);
xmlnode xmlnode_next_sibling(xmlnode node);
xmlnode xmlnode_first_attr(xmlnode node);
bool xmlnode_has_children(xmlnode node);
pool xmlnode_pool(xmlnode node);

/* writing: the text lives in the element's pool */
char* xmlnode_serialize(xmlnode element);   // iterative: no depth can exhaust the stack
char* xml_escape(pool p, const char* text); // the same pointer when nothing needs escaping

/* pool-backed text builder */
struct strbuf_rec;
typedef strbuf_rec* strbuf;
strbuf strbuf_make(pool p);
void strbuf_add(strbuf sb, const char* text);
void strbuf_add_list(strbuf sb, ...); // texts, ended by passing sb itself
char* strbuf_join(strbuf sb);
