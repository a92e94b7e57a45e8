#ifndef ZONDRA_ZLIST_H
#define ZONDRA_ZLIST_H
/*
 * The list that callers create, own and free, and that the library fills with records it
 * allocates (element, query and worklist records). Header-only so that both sides of the
 * library boundary use the same code and the same allocator (malloc/free) without the list
 * functions having to be exported.
 */
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TList {
    void** Items;
    int Count;
    int Capacity;
} TList;

static inline TList* TList_New(void) {
    return (TList*)calloc(1, sizeof(TList));
}

/* Frees the list itself, not what its entries point to. */
static inline void TList_Free(TList* l) {
    if (!l) return;
    free(l->Items);
    free(l);
}

static inline int TList_Count(const TList* l) { return l ? l->Count : 0; }

static inline void* TList_Get(const TList* l, int i) {
    return (l && i >= 0 && i < l->Count) ? l->Items[i] : NULL;
}

static inline void TList_Set(TList* l, int i, void* p) {
    if (l && i >= 0 && i < l->Count) l->Items[i] = p;
}

static inline int TList_Insert(TList* l, int i, void* p) {
    if (!l || i < 0 || i > l->Count) return -1;
    if (l->Count == l->Capacity) {
        int cap = l->Capacity ? l->Capacity * 2 : 16;
        void** n = (void**)realloc(l->Items, (size_t)cap * sizeof(void*));
        if (!n) return -1;
        l->Items = n;
        l->Capacity = cap;
    }
    memmove(l->Items + i + 1, l->Items + i, (size_t)(l->Count - i) * sizeof(void*));
    l->Items[i] = p;
    return ++l->Count, i;
}

/* Appends; gives the new entry's index, or -1 when memory ran out. */
static inline int TList_Add(TList* l, void* p) { return TList_Insert(l, l ? l->Count : 0, p); }

/* Removes entry i (not what it points to). */
static inline void TList_Delete(TList* l, int i) {
    if (!l || i < 0 || i >= l->Count) return;
    memmove(l->Items + i, l->Items + i + 1, (size_t)(l->Count - i - 1) * sizeof(void*));
    --l->Count;
}

/* Empties the list (not what its entries point to). */
static inline void TList_Clear(TList* l) {
    if (l) l->Count = 0;
}

#ifdef __cplusplus
}
#endif
#endif
