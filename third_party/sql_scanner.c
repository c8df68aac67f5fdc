// The SQL grammar's external scanner, with its deserialize step made to free
// the tag it replaces: as shipped it overwrites the pointer, leaking one
// allocation per dollar-quoted string ($$ ... $$) at every re-lex.
#define tree_sitter_sql_external_scanner_deserialize zov_sql_scanner_deserialize_as_shipped
#include "scanner.c"
#undef tree_sitter_sql_external_scanner_deserialize

void tree_sitter_sql_external_scanner_deserialize(void *payload, const char *buffer, unsigned length) {
  LexerState *state = (LexerState *)payload;
  free(state->start_tag);
  state->start_tag = NULL;
  zov_sql_scanner_deserialize_as_shipped(payload, buffer, length);
}
