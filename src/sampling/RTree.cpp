#include "sampling/RTree.h"

#include "sampling/HilbertCurve.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kx {

namespace {

using Node = RTree::Node;
using Child = std::unique_ptr<Node>;

// Squared distance from (x, y) to the node's box, in 64 bits: the empty box
// lies 2^20 away in each axis and its square does not fit 32 bits.
int64_t boxDistance(const Node& node, int32_t x, int32_t y) {
    const int64_t cx = x < node.minX ? node.minX : std::min(node.maxX, x);
    const int64_t cy = y < node.minY ? node.minY : std::min(node.maxY, y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy);
}

void update(Node& node) {
    node.maxX = node.maxY = -RTree::kBoxLimit;
    node.minX = node.minY = RTree::kBoxLimit;
    for (const auto& [key, child] : node.children) {
        node.maxX = std::max(node.maxX, child->maxX);
        node.minX = std::min(node.minX, child->minX);
        node.maxY = std::max(node.maxY, child->maxY);
        node.minY = std::min(node.minY, child->minY);
    }
    if (!node.children.empty()) node.lhv = node.children.rbegin()->first;
}

// The child with the smallest key >= h, else the one with the largest key.
Node* chooseChild(Node& node, int32_t h) {
    auto it = node.children.lower_bound(h);
    if (it == node.children.end()) it = std::prev(it);
    return it->second.get();
}

Child extract(Node& parent, int32_t key) {
    auto it = parent.children.find(key);
    if (it == parent.children.end()) return nullptr;
    Child child = std::move(it->second);
    parent.children.erase(it);
    return child;
}

// Replaces whatever is stored under the child's key.
void store(Node& parent, Child child) {
    const int32_t key = child->lhv;
    parent.children[key] = std::move(child);
}

// Moves the children of `from` into `into`; a key already there keeps its
// first child.
void gather(std::map<int32_t, Child>& into, Node* from) {
    if (!from) return;
    for (auto& [key, child] : from->children) into.try_emplace(key, std::move(child));
    from->children.clear();
}

int32_t countEntries(const Node& node) {
    if (node.isLeaf) return static_cast<int32_t>(node.children.size());
    int32_t n = 0;
    for (const auto& [key, child] : node.children) n += countEntries(*child);
    return n;
}

int32_t levelOf(const Node& node) {
    if (node.isLeaf || node.children.empty()) return 0;
    return levelOf(*node.children.begin()->second) + 1;
}

void dumpNode(std::ostream& out, const Node& node) {
    out << "Level: " << levelOf(node) << ", Size: " << node.children.size() << ", LHV: " << node.lhv << "        ["
        << node.minX << ", " << node.maxX << ", " << node.minY << ", " << node.maxY << "]\n";
    if (node.isLeaf) {
        for (const auto& [key, entry] : node.children)
            out << "(" << entry->maxX << ", " << entry->maxY << ", " << entry->lhv << "), ";
        out << "\n";
        return;
    }
    for (const auto& [key, child] : node.children) dumpNode(out, *child);
}

// The binary heap of the best-first search, with the sift rules that decide
// which of equally near nodes is examined first.
struct QueueEntry {
    int64_t distance;
    const Node* node;
};

void heapPush(std::vector<QueueEntry>& heap, QueueEntry entry) {
    size_t i = heap.size();
    heap.push_back(entry);
    while (i > 0) {
        const size_t parent = (i - 1) / 2;
        if (!(heap[i].distance < heap[parent].distance)) break;
        std::swap(heap[i], heap[parent]);
        i = parent;
    }
}

QueueEntry heapPop(std::vector<QueueEntry>& heap) {
    const QueueEntry top = heap.front();
    const QueueEntry last = heap.back();
    heap.pop_back();
    if (heap.empty()) return top;
    // The hole at 0 moves down to the strictly nearer child (the right one
    // on a tie), then takes the last entry, which moves up.
    size_t hole = 0;
    const size_t n = heap.size();
    for (;;) {
        const size_t left = 2 * hole + 1;
        const size_t right = left + 1;
        if (left >= n) break;
        size_t next = left;
        if (right < n && !(heap[left].distance < heap[right].distance)) next = right;
        heap[hole] = heap[next];
        hole = next;
    }
    heap[hole] = last;
    while (hole > 0) {
        const size_t parent = (hole - 1) / 2;
        if (!(heap[hole].distance < heap[parent].distance)) break;
        std::swap(heap[hole], heap[parent]);
        hole = parent;
    }
    return top;
}

} // namespace

RTree::RTree(int32_t capacity, int32_t gridSide)
    : root(std::make_unique<Node>(std::max(capacity, 2))), capacity(std::max(capacity, 2)), gridSide(gridSide) {}

RTree::~RTree() = default;

void RTree::clear() { root = std::make_unique<Node>(capacity); }

int32_t RTree::size() const { return countEntries(*root); }

void RTree::insert(int32_t x, int32_t y) {
    const auto h = static_cast<int32_t>(hilbertIndex2D(x, y, static_cast<unsigned>(std::max(gridSide, 0))));

    // Step 1: the path down by Hilbert value.
    std::vector<Node*> path{root.get()};
    while (!path.back()->isLeaf) path.push_back(chooseChild(*path.back(), h));

    // Step 2: the entry goes into the leaf, or into a new leaf when it is full.
    Node& leaf = *path.back();
    auto entry = std::make_unique<Node>(leaf.capacity, 0);
    entry->minX = entry->maxX = x;
    entry->minY = entry->maxY = y;
    entry->lhv = h;
    Child extra;
    if (static_cast<int32_t>(leaf.children.size()) < leaf.capacity) {
        store(leaf, std::move(entry));
    } else {
        extra = std::make_unique<Node>(leaf.capacity);
        store(*extra, std::move(entry));
    }

    // Step 3: back up, re-keying every node of the path and splitting where
    // a new node has to find a place.
    while (path.size() > 1) {
        Node* changed = path.back();
        path.pop_back();
        Node& parent = *path.back();
        const int32_t oldKey = changed->lhv;
        Child owned = extract(parent, oldKey);
        if (extra) {
            Child sibling;
            if (!parent.children.empty()) {
                auto it = parent.children.upper_bound(oldKey);
                if (it == parent.children.end()) it = std::prev(it);
                sibling = extract(parent, it->first);
            }
            extra = redistribute(parent, std::move(owned), std::move(sibling), std::move(extra));
        } else {
            update(*owned);
            store(parent, std::move(owned));
        }
    }

    // Steps 4-5: a new node left over makes the tree one level taller.
    update(*root);
    if (extra) {
        auto newRoot = std::make_unique<Node>(capacity, 0);
        Node& r = *newRoot;
        Child overflow = redistribute(r, std::move(root), nullptr, std::move(extra));
        // A root with one child always has room for the new node.
        if (overflow) store(r, std::move(overflow));
        update(r);
        root = std::move(newRoot);
    }
}

RTree::Child RTree::redistribute(Node& parent, Child overflowed, Child sibling, Child extra) {
    const bool siblingHasRoom = sibling && static_cast<int32_t>(sibling->children.size()) < sibling->capacity;

    // Step 2: every child of the three nodes, in key order.
    std::map<int32_t, Child> all;
    gather(all, overflowed.get());
    gather(all, extra.get());
    gather(all, sibling.get());
    const auto c = static_cast<int32_t>(all.size());

    // Step 3: shares of the sibling (a) and the new node (b).
    int32_t a = 0;
    int32_t b = 0;
    if (sibling) {
        if (siblingHasRoom) extra.reset();
        else b = c / 3;
        a = (c - b) / 2;
    } else {
        b = c / 2;
    }

    // Step 4: in key order, the overflowed node first, then the sibling,
    // then the new node.
    auto it = all.begin();
    auto moveInto = [&](Node& node, int32_t n) {
        for (int32_t i = 0; i < n; ++i, ++it) node.children.emplace(it->first, std::move(it->second));
    };
    moveInto(*overflowed, c - a - b);
    if (sibling) moveInto(*sibling, a);
    if (extra) moveInto(*extra, b);

    // Steps 5-6.
    update(*overflowed);
    if (sibling) update(*sibling);
    if (extra) update(*extra);
    store(parent, std::move(overflowed));
    if (sibling) store(parent, std::move(sibling));
    if (!extra) return nullptr;
    if (static_cast<int32_t>(parent.children.size()) >= parent.capacity) {
        auto above = std::make_unique<Node>(parent.capacity, 0);
        store(*above, std::move(extra));
        update(*above);
        return above;
    }
    store(parent, std::move(extra));
    return nullptr;
}

int32_t RTree::findNearest(int32_t x, int32_t y, int32_t& nearestX, int32_t& nearestY, bool& found) const {
    std::vector<QueueEntry> heap;
    heapPush(heap, {boxDistance(*root, x, y), root.get()});
    const Node* best = nullptr;
    int64_t bestDistance = kBoxLimit;
    int32_t count = 0;
    do {
        const QueueEntry next = heapPop(heap);
        if (next.node->isLeaf) {
            for (const auto& [key, entry] : next.node->children) {
                const int64_t d = boxDistance(*entry, x, y);
                if (d < bestDistance) {
                    best = entry.get();
                    bestDistance = d;
                }
                ++count;
            }
        } else {
            for (const auto& [key, child] : next.node->children) {
                heapPush(heap, {boxDistance(*child, x, y), child.get()});
                ++count;
            }
        }
    } while (!heap.empty() && heap.front().distance < bestDistance);
    found = best != nullptr;
    if (best) {
        nearestX = best->maxX;
        nearestY = best->maxY;
    }
    return count;
}

void RTree::dump(std::ostream& out) const {
    out << "RTree\n";
    dumpNode(out, *root);
    out << "---------------\n\n";
}

} // namespace kx
