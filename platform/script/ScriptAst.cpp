#include "platform/script/ScriptAst.h"

namespace brelam::kova::script
{

Node::~Node()
{
    std::vector<NodePtr> pending;
    ForEachSubtree(*this, [&](NodePtr& subtree) { pending.push_back(std::move(subtree)); });
    while (!pending.empty())
    {
        NodePtr node = std::move(pending.back());
        pending.pop_back();
        ForEachSubtree(*node, [&](NodePtr& subtree) { pending.push_back(std::move(subtree)); });
    } // each node goes with no subtree left in it
}

} // namespace brelam::kova::script
