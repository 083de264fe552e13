// Temporary definitions of functions other branches build; removed when they arrive.

#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/model/detail/ProductsServiceRmlDataBinderState.h"

namespace velk::util::model {

void ProductsServiceRmlDataBinder::PImpl::closeOtherMenus(Rml::Event& /*event*/) {}

} // namespace velk::util::model
