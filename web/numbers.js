// Numbers as the page writes them: 1,165 games, 12,345 bytes.
export const number = (n) => Number(n).toLocaleString("en-US");
