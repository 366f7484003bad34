// Reading a range of the book's bytes, as the worker does where the browser gives it no byte
// stream (WebKit), and the page does for a worker that cannot read the File itself.

// The bytes [at, end) of `file` in a buffer of their own, as many as the file still has: a book
// cut short since it was picked reads short, where WebKit's arrayBuffer() of the slice would
// fill the rest with zeros without a word.
export async function readRange(file, at, end) {
  const bytes = new Uint8Array(end - at);
  let filled = 0;
  const reader = file.slice(at, end).stream().getReader();
  readersAtWork.add(reader);
  try {
    for (let read = await reader.read(); !read.done; read = await reader.read()) {
      const piece = read.value.subarray(0, bytes.length - filled);
      bytes.set(piece, filled);
      filled += piece.length;
    }
  } finally {
    readersAtWork.delete(reader);
  }
  return filled === bytes.length ? bytes.buffer : bytes.buffer.slice(0, filled);
}

// The readers of a book that are reading, held until they are done. Chromium lets a Blob's stream
// go with the garbage, its pending read with it, when no script holds the stream: the read then
// never settles, and the conversion that waits for it, the converter and its book become garbage
// too, without an error. The collections that find it come as the converter's memory grows by
// hundreds of MB: a book of 1 GB stopped while being read in one try of two.
export const readersAtWork = new Set();
