# Puts varline.html together: the page with its style, its scripts, and the worker's source (the
# converter module, then the worker's own scripts) inlined, so that the file stands alone. SCRIPTS
# and WORKER name files beside the page, separated by "|", joined in their order into one scope each.
#   cmake -DPAGE= -DSTYLE= -DSCRIPTS= -DWORKER= -DMODULE= -DOUTPUT= -P inline.cmake
file(READ ${PAGE} page)
file(READ ${STYLE} style)
file(READ ${MODULE} module)
get_filename_component(sources ${PAGE} DIRECTORY)
# The files `names` ("a.js|b.js") read and joined into the variable `joined`.
function(read_joined names joined)
  string(REPLACE "|" ";" names "${names}")
  set(text "")
  foreach(name IN LISTS names)
    file(READ ${sources}/${name} part)
    string(APPEND text "${part}\n")
  endforeach()
  set(${joined} "${text}" PARENT_SCOPE)
endfunction()
read_joined("${SCRIPTS}" script)
read_joined("${WORKER}" worker)
# Inside a script element only "</script" ends it; in JavaScript "<\/script" means the same.
foreach(part script module worker)
  string(REPLACE "</script" "<\\/script" ${part} "${${part}}")
endforeach()
string(REPLACE "/*== style ==*/" "${style}" page "${page}")
string(REPLACE "/*== module ==*/" "${module}" page "${page}")
string(REPLACE "/*== worker ==*/" "${worker}" page "${page}")
string(REPLACE "/*== script ==*/" "${script}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
