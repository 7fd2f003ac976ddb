// The string list: nodes from the checked allocator, new items at the head.
#include "common/llist.h"

#include "common/xfuncs.h"

llist_t* llist_add_to(llist_t* list, char* data)
{
    auto* node = static_cast<llist_t*>(xmalloc(sizeof(llist_t)));
    node->data = data;
    node->link = list;
    return node;
}
