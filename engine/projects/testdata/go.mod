module github.com/tree-sitter/tree-sitter-go

go 1.22

require github.com/tree-sitter/go-tree-sitter v0.24.0
