" Vim syntax file
" Language:    KORVANE script template (.htms, MIME type text/x-korvane-script)
" Description: HTML with directive lines (<!--§define, if, endif, opendb, foreachrec, nextrec,
"              include, else, output) and $name$ / $rs:field$ references.

if exists("b:current_syntax")
  finish
endif

runtime! syntax/html.vim
unlet! b:current_syntax

syn case match

" A directive is a line that begins with the marker and a keyword, as the interpreter tests them:
" the keyword is the start of what follows the marker. A line with an unknown keyword, or with
" anything before the marker, is copied to the page and stays an HTML comment here.
syn match korvaneDirective "^<!--\%u00a7\%(endif\|if\|opendb\|foreachrec\|nextrec\|define\|include\|else\|output\).*$"
      \ contains=korvaneMarker,korvaneReference,korvaneBuiltin,korvaneOperator,korvaneClause,korvaneEnd
syn match korvaneMarker "^<!--\%u00a7" contained nextgroup=korvaneKeyword
syn match korvaneKeyword "\%(endif\|if\|opendb\|foreachrec\|nextrec\|define\|include\|else\|output\)" contained

" The comparison of an if, the clauses of a foreachrec (in, as) and of an opendb (as), the closing
" --> at the end of a directive.
syn match korvaneOperator "\%(^<!--\%u00a7if.*\)\@<=\%(==\|!=\|>=\|<=\|>\|<\)" contained
syn match korvaneClause "\%(^<!--\%u00a7foreachrec.*\)\@<= \zs\%(in\|as\)\ze " contained
syn match korvaneClause "\%(^<!--\%u00a7opendb.*\)\@<= \zsas\ze " contained
syn match korvaneEnd "-->\s*$" contained

" References pair dollar signs from left to right, in every line and inside HTML's own items.
syn match korvaneReference "\$[^$]*\$" containedin=ALLBUT,korvaneReference,korvaneBuiltin
" The built-in names: date and time in lower case only, the others in any case.
syn match korvaneBuiltin "\$\c\%(appname\|appversion\|appauthor\|scriptfile\|outputfile\)\$"
      \ containedin=ALLBUT,korvaneReference,korvaneBuiltin
syn match korvaneBuiltin "\$\C\%(date\|time\)\$" containedin=ALLBUT,korvaneReference,korvaneBuiltin

hi def link korvaneMarker    PreProc
hi def link korvaneEnd       PreProc
hi def link korvaneKeyword   Statement
hi def link korvaneOperator  Operator
hi def link korvaneClause    Keyword
hi def link korvaneReference Identifier
hi def link korvaneBuiltin   Constant

let b:current_syntax = "korvane"
