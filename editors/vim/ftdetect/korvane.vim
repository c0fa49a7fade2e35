" KORVANE script templates (.htms): HTML with directive lines and $variable$ references. Set, not
" setf: the check of a file's first line would take a script that begins <!DOCTYPE html for HTML.
autocmd BufNewFile,BufRead *.htms set filetype=korvane
