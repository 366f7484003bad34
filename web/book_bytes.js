// Reading a range of the book's bytes, as the worker does where the browser gives it no byte
// stream (WebKit), and the page does for a worker that cannot read the File itself.

// The bytes [at, end) of `file` in a buffer of their own, as many as the file still has: a book
// cut short since it was picked reads short, where WebKit's arrayBuffer() of the slice would
// fill the rest with zeros without a word.
export async function readRange(file, at, end) {
  const bytes = new Uint8Array(end - at);
  let filled = 0;
  const reader = file.slice(at, end).stream().getReader();
  for (let read = await reader.read(); !read.done; read = await reader.read()) {
    const piece = read.value.subarray(0, bytes.length - filled);
    bytes.set(piece, filled);
    filled += piece.length;
  }
  return filled === bytes.length ? bytes.buffer : bytes.buffer.slice(0, filled);
}
