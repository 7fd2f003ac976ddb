// The singly linked list of strings that collecting options and several applets build:
// new items go at the head.
#pragma once

struct llist_t {
    char* data;     // not copied: the list points at the caller's string
    llist_t* link;  // the next node, or null
};

// A new node holding data in front of list; returns the new head.
[[nodiscard]] llist_t* llist_add_to(llist_t* list, char* data);
