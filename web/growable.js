// Arrays that grow, for what the walk and the tree gather a slot per entry
// of: bytes one after another (bytelist) and numbers (numberlist).
//
// Gives: bytelist, numberlist.

// A list of bytes that grows, for names one after another; `capacity`
// where the bytes to come are known about.
export class bytelist {
  constructor(capacity = 1024) {
    this.bytes = new Uint8Array(Math.max(capacity, 1024));
    this.length = 0;
  }

  push(bytes) {
    if (this.length + bytes.length > this.bytes.length) {
      const grown = new Uint8Array(Math.max(this.bytes.length * 2, this.length + bytes.length));
      grown.set(this.bytes.subarray(0, this.length));
      this.bytes = grown;
    }
    this.bytes.set(bytes, this.length);
    this.length += bytes.length;
  }
}

// A typed array that grows.
export class numberlist {
  constructor(type) {
    this.values = new type(1024);
    this.length = 0;
  }

  push(value) {
    if (this.length === this.values.length) {
      const grown = new this.values.constructor(this.values.length * 2);
      grown.set(this.values);
      this.values = grown;
    }
    this.values[this.length++] = value;
  }

  get array() {
    return this.values.subarray(0, this.length);
  }
}
