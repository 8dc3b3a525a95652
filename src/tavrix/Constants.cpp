// The namespace and type URIs of the W3C SCXML recommendation.
#include "tavrix/Message.h"

namespace tavrix {

const char* const SCXML_NAMESPACE = "http://www.w3.org/2005/07/scxml";
const char* const SCXML_EVENT_IOPROCESSOR =
    "http://www.w3.org/TR/scxml/#SCXMLEventProcessor";
const char* const SCXML_INVOKE_TYPE = "http://www.w3.org/TR/scxml/";

}  // namespace tavrix
