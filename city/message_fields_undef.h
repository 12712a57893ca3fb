// Ends a use of the table's short field names (U8, STR, ...) as macros; a
// file that expands CITY_MESSAGES with its own meaning for them includes
// this after each expansion. No include guard: it is meant to be included
// more than once.
#undef U8
#undef U16
#undef U32
#undef STR
#undef NAMES
#undef FRIENDS
#undef ROOMS
#undef BLOB16
#undef BLOB32
#undef REST
#undef OPTSTR
#undef OPTU32
