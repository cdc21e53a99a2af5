#include "model/RecordXmlReader_implementation.h"

KESTRION_INSTANTIATE_XML_READER(Kestrion::record_xml_iarchive);
