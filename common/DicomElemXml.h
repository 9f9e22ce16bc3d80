#pragma once
// The XML element builder: applies a document of element values to a data set. The import thread stamps every
// data set with the document a start-up URI named.
//
//   <values>
//     <tag element="00100020" value="12345"/>
//     <tag00080050 count="2" value0="A" value1="B"/>
//     <seq element="00081111"><item><tag element="00081150">1.2.3</tag></item></seq>
//   </values>

#include <memory>

#include "common/XmlElement.h"
#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{

// Applies the element's children in order; true when every child was understood. An unknown child name or a
// "tag"/"seq" without "element" ends it with false (what was added before stays); unreadable hexadecimal reads
// as 0 and skips the child. The document's texts are written in the data set's own character set (an item's, in a
// sequence); a value that set cannot hold throws DicomTextRefused naming the element and the set (what was added
// before stays, and the object is not to be delivered).
bool XmlToElemList(DcElemList* list, const std::shared_ptr<xmlcc::Element>& element);

} // namespace brelam::kova
