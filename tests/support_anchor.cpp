namespace hv_test { int support_anchor = 0; }
