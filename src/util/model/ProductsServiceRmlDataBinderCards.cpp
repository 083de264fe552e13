#include "util/model/detail/ProductsServiceRmlDataBinderState.h"
