# Puts varline.html together: the page with its style, its script, and the worker's source (the
# converter module, then the worker's own code) inlined, so that the file stands alone.
#   cmake -DPAGE= -DSTYLE= -DSCRIPT= -DWORKER= -DMODULE= -DOUTPUT= -P inline.cmake
file(READ ${PAGE} page)
file(READ ${STYLE} style)
file(READ ${SCRIPT} script)
file(READ ${MODULE} module)
file(READ ${WORKER} worker)
# Inside a script element only "</script" ends it; in JavaScript "<\/script" means the same.
foreach(part script module worker)
  string(REPLACE "</script" "<\\/script" ${part} "${${part}}")
endforeach()
string(REPLACE "/*== style ==*/" "${style}" page "${page}")
string(REPLACE "/*== worker ==*/" "${module}\n${worker}" page "${page}")
string(REPLACE "/*== script ==*/" "${script}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
